#pragma once
// Threads for work that blocks (rendering, slow disks), so that the I/O threads keep
// answering. Threads are started only when work is waiting and none is free, up to a
// limit; they stay until the pool ends.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trellisan::serve {

class BlockingPool {
public:
    explicit BlockingPool(size_t max_threads = 512) : max_threads_(max_threads) {}
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `job` on a pool thread; jobs queue once every thread is busy.
    void spawn(std::function<void()> job);
    // Lets queued jobs finish and joins every thread.
    void join();

    size_t thread_count() const;

private:
    void work();

    const size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace trellisan::serve
