#include "framework/Errors.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/random.h>
#include <cerrno>
#include <cstring>

#include "framework/Log.h"

namespace Sys {

namespace {
const std::thread::id mainThread = std::this_thread::get_id();
} // namespace

bool OnMainThread() {
    return std::this_thread::get_id() == mainThread;
}

void Drop(std::string_view message) {
    if (!OnMainThread()) Error(message);
    throw DropErr{true, std::string(message)};
}

void Error(std::string_view message) {
    static std::atomic<bool> inError{false};
    if (inError.exchange(true)) _exit(-1);
    Log::defaultLogger.Warn(message);
    OSExit(1);
}

void OSExit(int status) {
    std::fflush(stdout);
    _exit(status);
}

int Milliseconds() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point base = clock::now();
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - base).count());
}

void GenRandomBytes(void* buffer, std::size_t size) {
    if (getrandom(buffer, size, GRND_NONBLOCK) == -1) Error("Failed getrandom syscall: %s", std::strerror(errno));
}

} // namespace Sys
