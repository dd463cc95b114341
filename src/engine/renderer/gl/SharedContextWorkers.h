// Worker threads, each with a GL context that shares its objects with the window's, running one task per
// index while the main thread takes the results in index order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SharedContextWorkers {
public:
    // Up to `count` workers; fewer, or none, when the window or the driver gives fewer contexts.
    explicit SharedContextWorkers(int count);
    SharedContextWorkers(const SharedContextWorkers&) = delete;
    SharedContextWorkers& operator=(const SharedContextWorkers&) = delete;
    // Stops and joins the workers, then deletes their contexts.
    ~SharedContextWorkers();

    int Count() const { return static_cast<int>(contexts.size()); }
    // Runs task(index, worker) once for every index below `count`, on the workers; called once.
    void Run(std::size_t count, std::function<void(std::size_t, int)> task);
    // Waits until the task of `index` has finished; false when no worker is left to run it.
    bool Wait(std::size_t index);
    // Lets the running tasks finish, starts no other and joins the workers.
    void Stop();

private:
    void Work(int worker);

    std::vector<void*> contexts;
    std::vector<std::thread> threads;
    std::function<void(std::size_t, int)> task;
    std::size_t taskCount = 0;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> stopping = false;
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> done;
    int running = 0;
};
