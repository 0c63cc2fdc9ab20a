// The worker pool, and planning, executing and destroying plans from
// several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/plan_1d.h"
#include "test_util.h"
#include "threads/pool.h"

namespace {

TEST(Pool, EveryIndexRunsOnceOnAWorkerOfTheRun) {
    for (int threads : {1, 2, 4, 15}) {
        for (long count : {0L, 1L, 3L, 64L, 1000L}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count));
            std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
            std::atomic<int> bad_worker{0};
            parallel_for(threads, count, [&](int worker, long i) {
                if (worker < 0 || worker >= threads) ++bad_worker;
                ++hits[static_cast<size_t>(i)];
            });
            EXPECT_EQ(bad_worker.load(), 0);
            for (long i = 0; i < count; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1);
        }
    }
    kavix_cleanup_threads();
}

// Callers that meet at the pool: one runs on it, the others on their own
// thread; every call still covers its indices once. Cleanup joins the
// workers and the next run starts them again.
TEST(Pool, ConcurrentRunsAndCleanup) {
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> callers;
        std::atomic<long> total{0};
        for (int c = 0; c < 4; ++c)
            callers.emplace_back([&] {
                for (int r = 0; r < 20; ++r)
                    parallel_for(4, 100, [&](int, long i) { total += i; });
            });
        for (std::thread &t : callers) t.join();
        EXPECT_EQ(total.load(), 4L * 20 * (99 * 100 / 2));
        kavix_cleanup_threads();
    }
}

TEST(ThreadSetting, IsProcessWideAndCleanupResetsIt) {
    EXPECT_EQ(kavix_init_threads(), 1);
    EXPECT_EQ(kavix_planner_nthreads(), 1);
    kavix_plan_with_nthreads(6);
    int seen = 0;
    std::thread([&] { seen = kavix_planner_nthreads(); }).join();
    EXPECT_EQ(seen, 6);
    kavix_plan_with_nthreads(0);
    EXPECT_EQ(kavix_planner_nthreads(), 1);
    kavix_plan_with_nthreads(3);
    kavix_cleanup_threads();
    EXPECT_EQ(kavix_planner_nthreads(), 1);
}

// One job: a plan of some shape, its input, and the bits one thread alone
// computes with the same plan choice.
struct job {
    int dims;
    int n[3];
    int flags;
};

kavix_plan *plan_of(const job &j, kavix_complex *in, kavix_complex *out) {
    if (j.dims == 1) return kavix_plan_dft_1d(j.n[0], in, out, KAVIX_FORWARD, j.flags);
    if (j.dims == 2)
        return kavix_plan_dft_2d(j.n[0], j.n[1], j.n[0], in, out, KAVIX_FORWARD, j.flags);
    return kavix_plan_dft_3d(j.n[0], j.n[1], j.n[2], j.n[0], j.n[0] * j.n[1], in, out,
                             KAVIX_FORWARD, j.flags);
}

int points(const job &j) {
    int p = 1;
    for (int k = 0; k < j.dims; ++k) p *= j.n[k];
    return p;
}

// A 1D plan's choice may come from timing or from wisdom another thread has
// just stored, so the reference replans that choice with the internal entry.
std::vector<double> reference_bits(const job &j, kavix_plan *chosen, const kt::buffer &x) {
    const int n = points(j);
    kt::buffer in(n), out(n);
    std::copy_n(&x.data()[0][0], 2 * n, in.doubles());
    kavix_plan *p = j.dims == 1
                        ? kavix_plan_dft_1d_with(n, in.data(), out.data(), KAVIX_FORWARD,
                                                 j.flags, chosen->axis0->variant,
                                                 chosen->axis0->map)
                        : plan_of(j, in.data(), out.data());
    EXPECT_NE(p, nullptr);
    std::copy_n(&x.data()[0][0], 2 * n, in.doubles());
    kavix_execute(p);
    kavix_destroy_plan(p);
    return kt::copy_of(out.data(), n);
}

// Threads plan, execute and destroy plans of mixed lengths and dimensions
// (sharing twiddle tables, the allocator and the registry) all at once.
TEST(ConcurrentPlanning, ResultsEqualOneThreadsBitForBit) {
    const job jobs[] = {
        {1, {64, 0, 0}, KAVIX_MEASURE},    {1, {1024, 0, 0}, KAVIX_MEASURE},
        {1, {1024, 0, 0}, KAVIX_ESTIMATE}, {1, {4096, 0, 0}, KAVIX_ESTIMATE},
        {2, {64, 32, 0}, KAVIX_ESTIMATE},  {2, {16, 16, 0}, KAVIX_ESTIMATE},
        {3, {8, 16, 4}, KAVIX_ESTIMATE},
    };
    constexpr int threads = 4, rounds = 2;
    std::vector<std::thread> pool;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
                for (size_t k = 0; k < std::size(jobs); ++k) {
                    const job &j = jobs[(k + t) % std::size(jobs)];
                    const int n = points(j);
                    kt::buffer x(n), in(n), out(n);
                    kt::fill_random(x.data(), n, 1000u + static_cast<unsigned>(k));
                    kavix_plan *p = plan_of(j, in.data(), out.data());
                    if (!p) {
                        ++failures;
                        continue;
                    }
                    std::copy_n(x.doubles(), 2 * n, in.doubles());
                    kavix_execute(p);
                    if (!kt::bit_equal(out.data(), reference_bits(j, p, x))) ++failures;
                    kavix_destroy_plan(p);
                }
        });
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
