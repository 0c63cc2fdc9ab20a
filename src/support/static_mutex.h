// A lock for process-wide state that is constant-initialised on every
// platform (std::mutex is not on mingw-w64's threads), so that loading the
// library runs no code. A waiter sleeps on the atomic; none spins.
#pragma once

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
