// The library's persistent worker threads, and the thread count plans are
// made with.
#pragma once

#include <type_traits>

// Threads plans made from now on use (process-wide, as kavix_plan_with_nthreads sets it).
int kavix_thread_setting();

// Calls task(ctx, worker, index) for every index in [0, count), spread over
// at most `threads` participants: the calling thread (worker 0) and pool
// workers 1 .. threads-1, each index exactly once, in no fixed order.
// Returns when every call has returned. Everything runs on the caller when
// threads <= 1, count <= 1, or while another parallel run holds the pool;
// `worker` then stays 0. Never throws: a worker that cannot be started
// leaves its share to the others.
using parallel_task = void (*)(void *ctx, int worker, long index);
void kavix_parallel_for(int threads, long count, parallel_task task, void *ctx);

template <typename F>
void parallel_for(int threads, long count, F &&body) {
    using body_type = std::remove_reference_t<F>;
    kavix_parallel_for(
        threads, count,
        [](void *ctx, int worker, long index) { (*static_cast<body_type *>(ctx))(worker, index); },
        const_cast<void *>(static_cast<const void *>(&body)));
}

// Joins the workers (kavix_cleanup_threads).
void kavix_stop_pool();
