// A lock for process-wide state that is constant-initialised on every
// platform (std::mutex is not on mingw-w64's threads), so that loading the
// library runs no code. A waiter sleeps; none spins.
#pragma once

#ifdef _WIN32
// std::atomic<T>::wait of GCC 12's runtime can miss a notify where the
// system has no futex, which left contended waiters asleep for good under
// Windows: a slim reader/writer lock is constant-initialised there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

class static_mutex {
  public:
    constexpr static_mutex() = default;
    static_mutex(const static_mutex &) = delete;
    static_mutex &operator=(const static_mutex &) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
#include <atomic>

class static_mutex {
  public:
    constexpr static_mutex() = default;
    static_mutex(const static_mutex &) = delete;
    static_mutex &operator=(const static_mutex &) = delete;

    void lock() {
        while (locked_.exchange(true, std::memory_order_acquire))
            locked_.wait(true, std::memory_order_relaxed);
    }
    bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }
    void unlock() {
        locked_.store(false, std::memory_order_release);
        locked_.notify_one();
    }

  private:
    std::atomic<bool> locked_{false};
};
#endif
