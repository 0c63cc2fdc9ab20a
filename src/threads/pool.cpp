// A pool of worker threads that sleep on a condition variable between runs:
// no thread is created per execution and none spins while idle.
#include "threads/pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kavix.h"
#include "support/static_mutex.h"

namespace {

struct pool {
    std::mutex lock;                // guards everything below but `next`
    std::condition_variable wake;   // a new run, or stop
    std::condition_variable done;   // a participant finished
    std::vector<std::thread> workers;
    unsigned long generation = 0;   // bumped for every run
    int wanted = 0;                 // participants the current run may have
    int active = 0;                 // workers inside the current run
    bool open = false;              // workers may still join the current run
    bool stopping = false;
    parallel_task task = nullptr;
    void *ctx = nullptr;
    long count = 0;
    std::atomic<long> next{0};
};

// The pool exists from the first parallel run to kavix_cleanup_threads;
// loading the library creates nothing.
constinit static_mutex pool_guard;  // creation, destruction and one run at a time
constinit pool *the_pool = nullptr;
constinit std::atomic<int> thread_setting{1};

void take_indices(pool &p, int worker) {
    for (long i = p.next.fetch_add(1); i < p.count; i = p.next.fetch_add(1))
        p.task(p.ctx, worker, i);
}

// A worker joins a run only while the caller is still taking indices: one
// that wakes after the caller ran out of them finds the run closed and is
// not waited for, so short runs do not wait for the system to wake threads.
void worker_loop(pool *p, int worker) {
    unsigned long seen = 0;
    std::unique_lock<std::mutex> hold(p->lock);
    for (;;) {
        p->wake.wait(hold, [&] { return p->stopping || p->generation != seen; });
        if (p->stopping) return;
        seen = p->generation;
        if (worker >= p->wanted || !p->open) continue;
        ++p->active;
        hold.unlock();
        take_indices(*p, worker);
        hold.lock();
        if (--p->active == 0 && !p->open) p->done.notify_one();
    }
}

// Workers 1 .. threads-1 exist afterwards, as far as the system allows;
// returns how many participants a run can have.
int grow(pool &p, int threads) {
    while (static_cast<int>(p.workers.size()) + 1 < threads) {
        try {
            p.workers.emplace_back(worker_loop, &p, static_cast<int>(p.workers.size()) + 1);
        } catch (...) {
            break;
        }
    }
    return static_cast<int>(p.workers.size()) + 1;
}

void run_inline(long count, parallel_task task, void *ctx) {
    for (long i = 0; i < count; ++i) task(ctx, 0, i);
}

}  // namespace

int kavix_thread_setting() { return thread_setting.load(std::memory_order_relaxed); }

void kavix_parallel_for(int threads, long count, parallel_task task, void *ctx) {
    if (threads <= 1 || count <= 1) return run_inline(count, task, ctx);
    std::unique_lock<static_mutex> owner(pool_guard, std::try_to_lock);
    if (!owner.owns_lock()) return run_inline(count, task, ctx);  // another run holds the pool
    if (!the_pool) the_pool = new (std::nothrow) pool;
    if (!the_pool) return run_inline(count, task, ctx);
    pool &p = *the_pool;
    // A pool grown by an earlier, wider run keeps its workers: take no more than asked.
    const int wanted = threads < count ? threads : static_cast<int>(count);
    const int grown = grow(p, wanted);
    const int participants = grown < wanted ? grown : wanted;
    if (participants <= 1) return run_inline(count, task, ctx);
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.task = task;
        p.ctx = ctx;
        p.count = count;
        p.next.store(0);
        p.wanted = participants;
        p.active = 0;
        p.open = true;
        ++p.generation;
    }
    p.wake.notify_all();
    take_indices(p, 0);
    std::unique_lock<std::mutex> hold(p.lock);
    p.open = false;
    p.done.wait(hold, [&] { return p.active == 0; });
}

void kavix_stop_pool() {
    std::lock_guard<static_mutex> owner(pool_guard);
    if (!the_pool) return;
    {
        std::lock_guard<std::mutex> hold(the_pool->lock);
        the_pool->stopping = true;
    }
    the_pool->wake.notify_all();
    for (std::thread &t : the_pool->workers) t.join();
    delete the_pool;
    the_pool = nullptr;
}

extern "C" KAVIX_API int kavix_init_threads(void) { return 1; }

extern "C" KAVIX_API void kavix_plan_with_nthreads(int nthreads) {
    thread_setting.store(nthreads < 1 ? 1 : nthreads, std::memory_order_relaxed);
}

extern "C" KAVIX_API int kavix_planner_nthreads(void) { return kavix_thread_setting(); }

extern "C" KAVIX_API void kavix_cleanup_threads(void) {
    kavix_stop_pool();
    thread_setting.store(1, std::memory_order_relaxed);
}
