/*
 * Each worker thread takes indices from a shared atomic counter, runs the task on them in its own
 * GL context and marks them done under the mutex, which wakes whoever waits. Run has to come
 * before Wait, because it sizes the done flags. A false Wait means that the last worker left
 * without doing that index, so its result does not exist.
 */
#include "renderer/gl/SharedContextWorkers.h"

#include <GL/glew.h>

#include "renderer/gl/sdl_glimp.h"

SharedContextWorkers::SharedContextWorkers(int count) {
    for (int i = 0; i < count; ++i) {
        void* context = GLimp_CreateSharedContext();
        if (!context) break;
        contexts.push_back(context);
    }
}

SharedContextWorkers::~SharedContextWorkers() {
    Stop();
    for (void* context : contexts) GLimp_DeleteSharedContext(context);
}

void SharedContextWorkers::Run(std::size_t count, std::function<void(std::size_t, int)> task_) {
    task = std::move(task_);
    taskCount = count;
    done.assign(count, 0);
    // Set before the first thread starts, so Wait cannot take workers that have yet to start for
    // workers that have left. Without contexts it stays 0 and Wait returns false at once.
    running = Count();
    for (int worker = 0; worker < Count(); ++worker) threads.emplace_back(&SharedContextWorkers::Work, this, worker);
}

void SharedContextWorkers::Work(int worker) {
    // A worker that cannot take its context leaves its tasks to the others.
    if (GLimp_MakeSharedContextCurrent(contexts[static_cast<std::size_t>(worker)])) {
        for (;;) {
            std::size_t index = next++;
            if (index >= taskCount || stopping) break;
            task(index, worker);
            // Objects made here are complete before another context looks at them.
            glFinish();
            std::lock_guard<std::mutex> lock(mutex);
            done[index] = 1;
            finished.notify_all();
        }
        GLimp_MakeSharedContextCurrent(nullptr);
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
}

bool SharedContextWorkers::Wait(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done[index] != 0 || running == 0; });
    return done[index] != 0;
}

void SharedContextWorkers::Stop() {
    stopping = true;
    for (std::thread& thread : threads) thread.join();
    threads.clear();
}
