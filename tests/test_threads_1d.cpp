// One-dimensional plans and batches of several threads: the same bits as on
// one thread, for every stage map whose head and tail stages run in pieces
// over the pool, and for batches split over the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue.h"
#include "core/cpu.h"
#include "core/plan_1d.h"
#include "kavix.h"
#include "test_util.h"

namespace {

constexpr int avx2_row = 6;
// Maps with ranged head and tail members: cache-blocked groups, four-step.
constexpr int ranged_maps[] = {4, 6, 7, 8};

// ThreadSanitizer runs the smallest threaded length and one four-step
// length, on an even and an odd share of the pool.
#if defined(__SANITIZE_THREAD__)
constexpr int thread_counts[] = {2, 15};
constexpr int log2_sizes[] = {15, 19};
#else
constexpr int thread_counts[] = {2, 3, 4, 15};
constexpr int log2_sizes[] = {15, 16, 17, 18, 19, 20, 21, 22};
#endif

bool runs_avx2() {
    const int c = kavix_cpu_features();
    return variant_table[avx2_row].enabled && variant_table[avx2_row].fwd_r8 && (c & cpu_avx2) &&
           (c & cpu_fma3);
}

// Restores one thread however a test ends.
struct one_thread_after {
    ~one_thread_after() { kavix_cleanup_threads(); }
};

bool has_ranged_stage(const plan_1d *p) {
    for (int s = 0; s < p->nstages; ++s)
        if (p->stages[s].ranged) return true;
    return false;
}

// The AVX2 row through `map` planned with `threads`, run on x: empty when
// the map declines for n.
std::vector<double> transform(kt::buffer &x, kt::buffer &in, kt::buffer &out, int sign,
                              int map, bool in_place, int threads) {
    const int n = in.size();
    kavix_plan_with_nthreads(threads);
    kavix_plan *h = kavix_plan_dft_1d_with(n, in.data(), in_place ? in.data() : out.data(), sign,
                                           in_place ? KAVIX_INPLACE : 0, avx2_row, map);
    if (!h) return {};
    EXPECT_EQ(h->axis0->threads, threads);
    EXPECT_TRUE(has_ranged_stage(h->axis0)) << "map " << map << " has no stage run in pieces";
    kavix_plan_with_nthreads(1);  // the plan keeps the count it was made with
    std::copy_n(x.doubles(), 2 * n, in.doubles());
    kavix_execute(h);
    kavix_destroy_plan(h);
    return kt::copy_of(in_place ? in.data() : out.data(), n);
}

TEST(ThreadedPlans, RangedMapsGiveTheBitsOfOneThread) {
    if (!runs_avx2()) GTEST_SKIP() << "no AVX2 row or host: the ranged members are NOT tested";
    one_thread_after restore;
    int compared = 0;
    for (int k : log2_sizes) {
        const int n = 1 << k;
        kt::buffer x(n), in(n), out(n);
        kt::fill_random(x.data(), n, 900u + k);
        for (int map : ranged_maps)
            for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD})
                for (bool in_place : {false, true}) {
                    SCOPED_TRACE("n 2^" + std::to_string(k) + " map " + std::to_string(map) +
                                 " " + kt::direction_name(sign) + (in_place ? " in place" : ""));
                    const std::vector<double> one = transform(x, in, out, sign, map, in_place, 1);
                    if (one.empty()) continue;  // the map declines for n
                    for (int t : thread_counts) {
                        SCOPED_TRACE(std::to_string(t) + " threads");
                        EXPECT_TRUE(kt::bit_equal(
                            reinterpret_cast<const kavix_complex *>(
                                transform(x, in, out, sign, map, in_place, t).data()),
                            one));
                    }
                    ++compared;
                }
    }
    // Map 4 from 2^15, maps 6 and 8 from 2^19: none may silently decline.
    EXPECT_GE(compared, 4 * (sizeof log2_sizes / sizeof log2_sizes[0]));
}

// Two callers executing threaded plans at once: one has the pool, the other
// runs its pieces on its own thread; both get the bits of one thread.
TEST(ThreadedPlans, ConcurrentExecutionsShareThePool) {
    if (!runs_avx2()) GTEST_SKIP() << "no AVX2 row or host";
    one_thread_after restore;
    constexpr int n = 1 << 15;
    kt::buffer x(n), in(n), out(n);
    kt::fill_random(x.data(), n, 31u);
    const std::vector<double> one = transform(x, in, out, KAVIX_FORWARD, 4, false, 1);
    ASSERT_FALSE(one.empty());
    kavix_plan_with_nthreads(4);
    std::vector<kavix_plan *> plans;
    std::vector<kt::buffer *> ins, outs;
    for (int c = 0; c < 2; ++c) {
        ins.push_back(new kt::buffer(n));
        outs.push_back(new kt::buffer(n));
        plans.push_back(kavix_plan_dft_1d_with(n, ins[c]->data(), outs[c]->data(), KAVIX_FORWARD,
                                               0, avx2_row, 4));
        ASSERT_NE(plans[c], nullptr);
    }
    std::vector<std::thread> callers;
    std::vector<int> good(2, 1);
    for (int c = 0; c < 2; ++c)
        callers.emplace_back([&, c] {
            for (int r = 0; r < 5; ++r) {
                std::copy_n(x.doubles(), 2 * n, ins[c]->doubles());
                kavix_execute(plans[c]);
                if (!kt::bit_equal(outs[c]->data(), one)) good[c] = 0;
            }
        });
    for (std::thread &t : callers) t.join();
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(good[c], 1) << "caller " << c;
        kavix_destroy_plan(plans[c]);
        delete ins[c];
        delete outs[c];
    }
}

// Batches of the advanced interface split over the threads: contiguous
// transforms (line by line), interleaved ones (the batched members where
// the row has them) and a batch of two-dimensional transforms, in and out
// of place; KAVIX_ESTIMATE keeps the choices the same at every count.
struct batch_case {
    const char *what;
    int rank;
    int n[2];
    int howmany, stride, dist;
};

TEST(ThreadedPlans, BatchesGiveTheBitsOfOneThread) {
    one_thread_after restore;
    const batch_case cases[] = {
        {"37 contiguous lines of 1024", 1, {1024, 0}, 37, 1, 1024},
        {"interleaved 64 x 512", 1, {512, 0}, 64, 64, 1},
        {"interleaved 61 x 1024", 1, {1024, 0}, 61, 61, 1},
        {"9 contiguous lines of 2^15", 1, {1 << 15, 0}, 9, 1, 1 << 15},
        {"5 of 64 x 128", 2, {64, 128}, 5, 1, 64 * 128},
    };
    for (const batch_case &c : cases) {
        const int points = c.n[0] * (c.rank == 2 ? c.n[1] : 1);
        const int total = points * c.howmany;
        kt::buffer x(total), in(total), out(total);
        kt::fill_random(x.data(), total, 55u);
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (in_place ? " in place" : ""));
            std::vector<double> one;
            for (int t : {1, 2, 3, 4, 15}) {
                SCOPED_TRACE(std::to_string(t) + " threads");
                kavix_plan_with_nthreads(t);
                kavix_complex *o = in_place ? in.data() : out.data();
                kavix_plan *h = kavix_plan_many_dft(c.rank, c.n, c.howmany, in.data(), nullptr,
                                                    c.stride, c.dist, o, nullptr, c.stride,
                                                    c.dist, KAVIX_FORWARD, KAVIX_ESTIMATE);
                ASSERT_NE(h, nullptr);
                std::copy_n(x.doubles(), 2 * total, in.doubles());
                kavix_execute(h);
                kavix_destroy_plan(h);
                if (t == 1)
                    one = kt::copy_of(o, total);
                else
                    EXPECT_TRUE(kt::bit_equal(o, one));
            }
        }
    }
}

}  // namespace
