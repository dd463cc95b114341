// The process-wide command buffer: filled from any thread, drained by the main thread.
#include <deque>
#include <mutex>

#include "framework/CommandSystem.h"

namespace Cmd {

namespace {

// One drain runs at most this many commands, so text that keeps queueing itself (a vstr or exec
// loop) cannot freeze the frame loop; no real script comes near it.
constexpr int MAX_COMMANDS_PER_DRAIN = 65536;

struct BufferEntry {
    std::string text;
    Environment* environment;
    bool parseCvars;
};

struct CommandBuffer {
    std::mutex mutex;
    std::deque<BufferEntry> entries;
};

CommandBuffer& GetBuffer() {
    static CommandBuffer buffer;
    return buffer;
}

} // namespace

void InsertCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool atEnd) {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    auto insertAt = atEnd ? buffer.entries.end() : buffer.entries.begin();
    const char* pos = text.data();
    const char* end = text.data() + text.size();
    // An empty text still queues one empty command.
    do {
        const char* next = SplitCommandText(pos, end);
        const char* sliceEnd = next != end ? next - 1 : end;
        insertAt = buffer.entries.insert(insertAt, BufferEntry{std::string(pos, sliceEnd), env, parseCvars});
        ++insertAt;
        pos = next;
    } while (pos != end);
}

void BufferCommandText(Str::StringRef text, bool parseCvars) {
    InsertCommandText(text, parseCvars, nullptr, true);
}

void DefaultEnvironment::ExecuteAfter(Str::StringRef text, bool parseCvars) {
    InsertCommandText(text, parseCvars, this, false);
}

void ExecuteAfter(Str::StringRef text, bool parseCvars) {
    GetEnv()->ExecuteAfter(text, parseCvars);
}

void ExecuteCommandBuffer() {
    CommandBuffer& buffer = GetBuffer();
    std::unique_lock<std::mutex> lock(buffer.mutex);
    for (int executed = 0; !buffer.entries.empty(); executed++) {
        if (executed == MAX_COMMANDS_PER_DRAIN) {
            // What is left runs in the next drain; the environment that queued it may be gone by
            // then, so its output goes to the log.
            for (BufferEntry& entry : buffer.entries) entry.environment = nullptr;
            return;
        }
        BufferEntry entry = std::move(buffer.entries.front());
        buffer.entries.pop_front();
        lock.unlock();
        ExecuteCommand(entry.text, entry.parseCvars, entry.environment);
        lock.lock();
    }
}

} // namespace Cmd
