// The process-wide command buffer: filled from any thread, drained by the main thread.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

#include "framework/CommandSystem.h"

namespace Cmd {

namespace {

// One drain runs at most this many commands, so text that keeps queueing itself (a vstr or exec
// loop) cannot freeze the frame loop; no real script comes near it. Empty commands queue nothing
// and do not count.
constexpr int MAX_COMMANDS_PER_DRAIN = 65536;

// One inserted text, split into commands as they are taken: a script queues one entry, not one
// per line, and is scanned once.
struct BufferEntry {
    std::shared_ptr<const std::string> source;  // null for an empty text
    std::size_t begin = 0;      // the commands not taken yet
    std::size_t end = 0;
    Environment* environment = nullptr;
    uint64_t serial = 0;        // insertion number: entries below staleBelow have lost their environment
    uint16_t depth = 0;         // script nesting of the commands
    bool parseCvars = false;
};

struct CommandBuffer {
    std::mutex mutex;
    std::deque<BufferEntry> entries;
    // Quit requests from signals: taken before anything else at the next command boundary.
    std::deque<BufferEntry> urgent;
    uint64_t nextSerial = 0;
    uint64_t staleBelow = 0;
    // Script nesting of the command now running on the main thread, and what its front insertions add.
    uint16_t runningDepth = 0;
    uint16_t extraDepth = 0;
};

CommandBuffer& GetBuffer() {
    static CommandBuffer buffer;
    return buffer;
}

// Takes the text over; an empty text still queues one empty command.
BufferEntry MakeEntry(std::string&& text, bool parseCvars, Environment* env) {
    BufferEntry entry;
    entry.environment = env;
    entry.parseCvars = parseCvars;
    if (!text.empty()) {
        entry.end = text.size();
        entry.source = std::make_shared<const std::string>(std::move(text));
    }
    return entry;
}

void InsertEntry(BufferEntry&& entry, bool atEnd) {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    entry.serial = buffer.nextSerial++;
    // Only a running command inserts at the front from the main thread: its follow-up text nests.
    entry.depth = atEnd ? 0 : static_cast<uint16_t>(buffer.runningDepth + buffer.extraDepth);
    if (atEnd) buffer.entries.push_back(std::move(entry));
    else buffer.entries.push_front(std::move(entry));
}

// Script text goes one nesting level deeper while it is queued.
template <typename Queue> void QueueScript(Queue&& queue) {
    CommandBuffer& buffer = GetBuffer();
    {
        std::lock_guard<std::mutex> lock(buffer.mutex);
        buffer.extraDepth = 1;
    }
    struct Reset {
        CommandBuffer& buffer;
        ~Reset() {
            std::lock_guard<std::mutex> lock(buffer.mutex);
            buffer.extraDepth = 0;
        }
    } reset{buffer};
    queue();
}

// The queue whose front runs next, or null when both are empty. Called with the lock held.
std::deque<BufferEntry>* NextQueue(CommandBuffer& buffer) {
    if (!buffer.urgent.empty()) return &buffer.urgent;
    if (!buffer.entries.empty()) return &buffer.entries;
    return nullptr;
}

} // namespace

void InsertCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool atEnd) {
    InsertEntry(MakeEntry(std::string(text), parseCvars, env), atEnd);
}

void BufferCommandText(Str::StringRef text, bool parseCvars) {
    InsertCommandText(text, parseCvars, nullptr, true);
}

void BufferUrgentCommandText(Str::StringRef text) {
    BufferEntry entry = MakeEntry(std::string(text), false, nullptr);
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    entry.serial = buffer.nextSerial++;
    buffer.urgent.push_back(std::move(entry));
}

void DefaultEnvironment::ExecuteAfter(Str::StringRef text, bool parseCvars) {
    InsertCommandText(text, parseCvars, this, false);
}

void ExecuteAfter(Str::StringRef text, bool parseCvars) {
    GetEnv()->ExecuteAfter(text, parseCvars);
}

int ScriptDepth() {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    return buffer.runningDepth;
}

void ExecuteScriptAfter(Str::StringRef text, bool parseCvars) {
    QueueScript([&] { ExecuteAfter(text, parseCvars); });
}

void ExecuteOwnedScriptAfter(std::string&& text, bool parseCvars) {
    Environment* env = GetEnv();
    // Another environment may do more with the text than queue it.
    if (typeid(*env) != typeid(DefaultEnvironment)) {
        ExecuteScriptAfter(Str::StringRef(text), parseCvars);
        return;
    }
    QueueScript([&] { InsertEntry(MakeEntry(std::move(text), parseCvars, env), false); });
}

void ExecuteCommandBuffer() {
    CommandBuffer& buffer = GetBuffer();
    std::unique_lock<std::mutex> lock(buffer.mutex);
    // A drain may run inside a command (the server drains after a remote command): its nesting is kept.
    const uint16_t outerDepth = buffer.runningDepth;
    struct Restore {
        CommandBuffer& buffer;
        std::unique_lock<std::mutex>& lock;
        uint16_t depth;
        ~Restore() {
            if (!lock.owns_lock()) lock.lock();
            buffer.runningDepth = depth;
        }
    } restore{buffer, lock, outerDepth};
    int executed = 0;
    // The text of the command taken last, kept until it has run when it ended its entry.
    std::shared_ptr<const std::string> last;
    // Takes the command off its entry, or leaves it queued when the drain has run its share.
    struct Taker final : CommandTaker {
        CommandBuffer& buffer;
        std::unique_lock<std::mutex>& lock;
        std::deque<BufferEntry>* queue = nullptr;
        int& executed;
        std::shared_ptr<const std::string>& last;
        bool full = false;
        Taker(CommandBuffer& buffer_, std::unique_lock<std::mutex>& lock_, int& executed_, std::shared_ptr<const std::string>& last_)
            : buffer(buffer_), lock(lock_), executed(executed_), last(last_) {}
        bool Take(const char* next, Str::StringRef command) override {
            BufferEntry& front = queue->front();
            if (!command.empty() && executed++ == MAX_COMMANDS_PER_DRAIN) {
                // What is left runs in the next drain; the environment that queued it may be gone by
                // then, so its output goes to the log.
                buffer.staleBelow = buffer.nextSerial;
                full = true;
                return false;
            }
            buffer.runningDepth = front.depth;
            // The text is read only until it is tokenized, before the command runs and can drain or
            // queue more itself; the last command of a text keeps the text alive on its own.
            front.begin = front.source ? static_cast<std::size_t>(next - front.source->data()) : front.end;
            if (front.begin == front.end) {
                last = std::move(front.source);
                queue->pop_front();
            }
            lock.unlock();
            return true;
        }
        bool MayRefuse() const override { return executed == MAX_COMMANDS_PER_DRAIN; }
    } taker(buffer, lock, executed, last);
    while (std::deque<BufferEntry>* queue = NextQueue(buffer)) {
        BufferEntry& front = queue->front();
        Environment* environment = front.serial < buffer.staleBelow ? nullptr : front.environment;
        const bool parseCvars = front.parseCvars;
        taker.queue = queue;
        if (front.source) {
            const char* base = front.source->data();
            ExecuteNextCommand(base + front.begin, base + front.end, parseCvars, environment, taker);
        } else if (taker.Take(nullptr, Str::StringRef())) {
            ExecuteCommand(Str::StringRef(), parseCvars, environment);
        }
        if (taker.full) return;
        last.reset();
        lock.lock();
    }
}

} // namespace Cmd
