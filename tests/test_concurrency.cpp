// Distinct plans executed from several threads at once (the header promises
// it): one-dimensional plans of several lengths, rows and placements, some
// sharing a twiddle table, and two- and three-dimensional plans, each
// giving bit for bit what it gave on one thread. Run under ThreadSanitizer
// by the "tsan" preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue.h"
#include "core/plan_1d.h"
#include "test_util.h"

namespace {

// One plan with arrays of its own, the input it is fed and the bits it gave
// on one thread.
struct subject {
    std::string what;
    long elements;  // of each array, padding included
    std::unique_ptr<kt::buffer> in, out;
    bool same_array = false;
    bool result_in_in = false;
    kavix_plan *plan = nullptr;
    std::vector<double> input, expected;

    subject(std::string name, long count, bool one_array)
        : what(std::move(name)), elements(count), in(std::make_unique<kt::buffer>(count)),
          out(std::make_unique<kt::buffer>(one_array ? 1 : count)), same_array(one_array) {}
    ~subject() { kavix_destroy_plan(plan); }
    subject(const subject &) = delete;
    subject &operator=(const subject &) = delete;

    kavix_complex *in_array() { return in->data(); }
    kavix_complex *out_array() { return same_array ? in->data() : out->data(); }

    // Feeds the input and runs the plan once; the result's bits.
    std::vector<double> run() {
        std::memcpy(in_array(), input.data(), 8 * input.size());
        kavix_execute(plan);
        return kt::copy_of(result_in_in || same_array ? in_array() : out_array(),
                           static_cast<int>(elements));
    }
};

using subject_list = std::vector<std::unique_ptr<subject>>;

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

// Adds a subject planned by `make` on its arrays (skipped when it gives no
// plan, as a forced row may on this host).
void add(subject_list &list, const std::string &what, long elements, bool one_array,
         int flags, const std::function<kavix_plan *(kavix_complex *, kavix_complex *)> &make) {
    auto s = std::make_unique<subject>(what, elements, one_array);
    s->plan = make(s->in_array(), s->out_array());
    if (!s->plan) return;
    s->result_in_in = flags & KAVIX_INPLACE;
    s->input = std::vector<double>(2 * static_cast<size_t>(elements));
    kt::fill_random(reinterpret_cast<kavix_complex *>(s->input.data()),
                    static_cast<int>(elements), static_cast<unsigned>(list.size() + 1));
    list.push_back(std::move(s));
}

std::string flag_names(int flags) {
    std::string s;
    if (flags & KAVIX_ESTIMATE) s += " KAVIX_ESTIMATE";
    if (flags & KAVIX_KEEP_INPUT) s += " KAVIX_KEEP_INPUT";
    if (flags & KAVIX_INPLACE) s += " KAVIX_INPLACE";
    return s;
}

void add_1d(subject_list &list, int n, int sign, int flags, bool one_array) {
    const std::string what = std::to_string(n) + "-point " + kt::direction_name(sign) +
                             flag_names(flags) + (one_array ? ", in == out" : "");
    add(list, what, n, one_array, flags, [&](kavix_complex *in, kavix_complex *out) {
        return kavix_plan_dft_1d(n, in, out, sign, flags);
    });
}

void add_row(subject_list &list, int row, int map, int n, int sign) {
    const std::string what = std::string(variant_table[row].name) + " map " +
                             std::to_string(map) + " " + std::to_string(n) + "-point";
    add(list, what, n, false, 0, [&](kavix_complex *in, kavix_complex *out) {
        return kavix_plan_dft_1d_with(n, in, out, sign, 0, row, map);
    });
}

subject_list make_subjects() {
    subject_list list;
    // The public planner, measured where it is cheap, by rule where not.
    add_1d(list, 16, KAVIX_FORWARD, 0, false);
    add_1d(list, 1024, KAVIX_FORWARD, KAVIX_KEEP_INPUT, false);
    add_1d(list, 1024, KAVIX_BACKWARD, KAVIX_INPLACE, false);
    add_1d(list, 1024, KAVIX_FORWARD, KAVIX_ESTIMATE, true);
    add_1d(list, 4096, KAVIX_BACKWARD, KAVIX_ESTIMATE, false);
    add_1d(list, 1 << 16, KAVIX_FORWARD, KAVIX_ESTIMATE | KAVIX_KEEP_INPUT, false);
    add_1d(list, 1 << 19, KAVIX_FORWARD, KAVIX_ESTIMATE, false);
    // Every row at one length: the rows of one table kind share its table.
    for (int row = 0; row < variant_rows; ++row) add_row(list, row, 0, 1024, KAVIX_BACKWARD);
    // The blocked and the four-step chains, where the host runs them.
    int avx2_row = 0;
    while (avx2_row + 1 < variant_rows && std::strcmp(variant_table[avx2_row].name, "AVX2") != 0)
        ++avx2_row;
    add_row(list, avx2_row, 4, 1 << 12, KAVIX_FORWARD);
    add_row(list, avx2_row, 6, 1 << 19, KAVIX_BACKWARD);
    add_row(list, avx2_row, 8, 1 << 19, KAVIX_FORWARD);
    // Two and three dimensions, padded and packed.
    add(list, "2D 64x32, rows of 72", 72 * 32, false, 0,
        [](kavix_complex *in, kavix_complex *out) {
            return kavix_plan_dft_2d(64, 32, 72, in, out, KAVIX_FORWARD, 0);
        });
    add(list, "2D 128x128, in == out", 128 * 128, true, 0,
        [](kavix_complex *in, kavix_complex *out) {
            return kavix_plan_dft_2d(128, 128, 128, in, out, KAVIX_BACKWARD, 0);
        });
    add(list, "3D 16x8x32", 16 * 8 * 32, false, KAVIX_KEEP_INPUT,
        [](kavix_complex *in, kavix_complex *out) {
            return kavix_plan_dft_3d(16, 8, 32, 16, 16 * 8, in, out, KAVIX_FORWARD,
                                     KAVIX_KEEP_INPUT);
        });
    add(list, "3D 8x8x8, rows of 10, planes of 90", 90 * 8, false, KAVIX_INPLACE,
        [](kavix_complex *in, kavix_complex *out) {
            return kavix_plan_dft_3d(8, 8, 8, 10, 90, in, out, KAVIX_BACKWARD, KAVIX_INPLACE);
        });
    return list;
}

TEST(ConcurrentPlans, DistinctPlansOnSeveralThreadsGiveTheirSingleThreadBits) {
    subject_list subjects = make_subjects();
    ASSERT_GE(subjects.size(), 12u);
    for (auto &s : subjects) s->expected = s->run();

    // Round robin: plans of one length (and so one table) land on different threads.
    constexpr int threads = 4, rounds = 3;
    std::vector<std::vector<int>> mismatches(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r)
                for (size_t i = t; i < subjects.size(); i += threads)
                    if (!same_bits(subjects[i]->run(), subjects[i]->expected))
                        mismatches[t].push_back(static_cast<int>(i));
        });
    for (std::thread &th : pool) th.join();

    for (int t = 0; t < threads; ++t)
        for (int i : mismatches[t])
            ADD_FAILURE() << subjects[i]->what << " on thread " << t
                          << " differs from its single-thread result";
}

// One two- or three-dimensional plan, run at once on several threads
// through kavix_execute_dft on arrays of each thread's own (and on one
// thread through kavix_execute on its bound arrays): each call takes work
// rows of its own, so every result is bit for bit the single-threaded one.
struct shared_plan_case {
    const char *what;
    int dims, n0, n1, n2, ld1, ld2, sign, flags, threads;
    bool one_array;
    bool row_major = false;  // kavix_plan_dft of n = {n2, n1, n0} (packed)
};

constexpr shared_plan_case shared_plan_cases[] = {
    {"2D 4x8 (straight-line)", 2, 4, 8, 0, 4, 0, KAVIX_FORWARD, 0, 1, false},
    {"3D 4x4x2 KAVIX_KEEP_INPUT (straight-line)", 3, 4, 4, 2, 4, 16, KAVIX_BACKWARD,
     KAVIX_KEEP_INPUT, 1, false},
    {"2D 64x32, rows of 72", 2, 64, 32, 0, 72, 0, KAVIX_FORWARD, 0, 1, false},
    {"2D 32x64, in == out", 2, 32, 64, 0, 32, 0, KAVIX_BACKWARD, 0, 1, true},
    {"2D 128x64 KAVIX_KEEP_INPUT", 2, 128, 64, 0, 128, 0, KAVIX_FORWARD, KAVIX_KEEP_INPUT, 1,
     false},
    {"2D 256x128 on 3 threads", 2, 256, 128, 0, 256, 0, KAVIX_FORWARD, 0, 3, false},
    {"3D 16x8x32", 3, 16, 8, 32, 16, 128, KAVIX_FORWARD, 0, 1, false},
    {"3D 32x16x8, rows of 36, planes of 600", 3, 32, 16, 8, 36, 600, KAVIX_BACKWARD,
     KAVIX_KEEP_INPUT, 1, false},
    {"3D 32x32x32 on 2 threads, in == out", 3, 32, 32, 32, 32, 1024, KAVIX_BACKWARD, 0, 2,
     true},
    {"kavix_plan_dft 32x64", 2, 64, 32, 0, 64, 0, KAVIX_FORWARD, 0, 1, false, true},
    {"kavix_plan_dft 16x16x16 on 2 threads", 3, 16, 16, 16, 16, 256, KAVIX_BACKWARD, 0, 2,
     false, true},
};

kavix_plan *plan_shared_case(const shared_plan_case &c, kavix_complex *in, kavix_complex *out) {
    kavix_plan_with_nthreads(c.threads);
    const int row_major[3] = {c.dims == 3 ? c.n2 : c.n1, c.dims == 3 ? c.n1 : c.n0, c.n0};
    kavix_plan *plan =
        c.row_major ? kavix_plan_dft(c.dims, row_major, in, out, c.sign, c.flags)
        : c.dims == 2
            ? kavix_plan_dft_2d(c.n0, c.n1, c.ld1, in, out, c.sign, c.flags)
            : kavix_plan_dft_3d(c.n0, c.n1, c.n2, c.ld1, c.ld2, in, out, c.sign, c.flags);
    kavix_plan_with_nthreads(1);
    return plan;
}

long shared_case_elements(const shared_plan_case &c) {
    return c.dims == 2 ? long{c.ld1} * c.n1 : long{c.ld2} * c.n2;
}

TEST(ConcurrentPlans, OneMultiDimensionalPlanOnSeveralThreadsGivesItsSingleThreadBits) {
    constexpr int threads = 4, rounds = 6;
    for (const shared_plan_case &c : shared_plan_cases) {
        SCOPED_TRACE(c.what);
        const long elements = shared_case_elements(c);
        const int count = static_cast<int>(elements);
        std::vector<std::unique_ptr<kt::buffer>> ins, outs;
        for (int t = 0; t < threads; ++t) {
            ins.push_back(std::make_unique<kt::buffer>(count));
            outs.push_back(std::make_unique<kt::buffer>(c.one_array ? 1 : count));
        }
        auto out_of = [&](int t) { return c.one_array ? ins[t]->data() : outs[t]->data(); };
        kavix_plan *plan = plan_shared_case(c, ins[0]->data(), out_of(0));
        ASSERT_NE(plan, nullptr);
        kt::buffer input(count);
        kt::fill_random(input.data(), count, 23);
        std::memcpy(ins[0]->data(), input.data(), 16 * elements);
        kavix_execute(plan);
        const std::vector<double> expected = kt::copy_of(out_of(0), count);

        std::vector<int> mismatches(threads, 0);
        std::latch start(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int r = 0; r < rounds; ++r) {
                    std::memcpy(ins[t]->data(), input.data(), 16 * elements);
                    if (t == 0)
                        kavix_execute(plan);  // its bound arrays: ins[0], out_of(0)
                    else
                        kavix_execute_dft(plan, ins[t]->data(), out_of(t));
                    if (!kt::bit_equal(out_of(t), expected)) ++mismatches[t];
                }
            });
        for (std::thread &th : pool) th.join();
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(mismatches[t], 0) << "thread " << t << " (of " << rounds << " rounds)";
        kavix_destroy_plan(plan);
    }
}

}  // namespace
