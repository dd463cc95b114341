// The process-wide command buffer: filled from any thread, drained by the main thread.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/CommandSystem.h"

namespace Cmd {

namespace {

// One drain runs at most this many commands, so text that keeps queueing itself (a vstr or exec
// loop) cannot freeze the frame loop; no real script comes near it. Empty commands queue nothing
// and do not count.
constexpr int MAX_COMMANDS_PER_DRAIN = 65536;

// The commands of one inserted text share one copy of it.
struct BufferEntry {
    std::shared_ptr<const std::string> source;  // null for empty commands
    std::size_t begin = 0;
    std::size_t length = 0;
    Environment* environment = nullptr;
    uint64_t serial = 0;        // insertion number: entries below staleBelow have lost their environment
    uint32_t repeat = 1;        // a run of empty commands is one entry standing for this many
    uint16_t depth = 0;         // script nesting of the command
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

// Splits text into entries, in order; consecutive empty commands become one entry.
template <typename Sink> void SplitIntoEntries(Str::StringRef text, const BufferEntry& model, Sink&& sink) {
    // An empty text still queues one empty command.
    if (text.empty()) {
        sink(BufferEntry(model));
        return;
    }
    std::shared_ptr<const std::string> source;
    BufferEntry empties = model;
    empties.repeat = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* pos = begin;
    while (pos != end) {
        const char* next = SplitCommandText(pos, end);
        const char* sliceEnd = next != end ? next - 1 : end;
        if (sliceEnd == pos) {
            empties.repeat++;
        } else {
            if (empties.repeat) {
                sink(BufferEntry(empties));
                empties.repeat = 0;
            }
            if (!source) source = std::make_shared<const std::string>(text);
            BufferEntry entry = model;
            entry.source = source;
            entry.begin = static_cast<std::size_t>(pos - begin);
            entry.length = static_cast<std::size_t>(sliceEnd - pos);
            sink(std::move(entry));
        }
        pos = next;
    }
    if (empties.repeat) sink(std::move(empties));
}

// The queue whose front runs next, or null when both are empty. Called with the lock held.
std::deque<BufferEntry>* NextQueue(CommandBuffer& buffer) {
    if (!buffer.urgent.empty()) return &buffer.urgent;
    if (!buffer.entries.empty()) return &buffer.entries;
    return nullptr;
}

// Takes the front command of a queue; a run of empty commands gives one at a time, in constant time.
BufferEntry TakeFront(CommandBuffer& buffer, std::deque<BufferEntry>& queue) {
    BufferEntry out;
    BufferEntry& front = queue.front();
    if (front.repeat > 1) {
        front.repeat--;
        out = front;
        out.repeat = 1;
    } else {
        out = std::move(front);
        queue.pop_front();
    }
    if (out.serial < buffer.staleBelow) out.environment = nullptr;
    return out;
}

} // namespace

void InsertCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool atEnd) {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    BufferEntry model;
    model.environment = env;
    model.parseCvars = parseCvars;
    model.serial = buffer.nextSerial++;
    // Only a running command inserts at the front from the main thread: its follow-up text nests.
    model.depth = atEnd ? 0 : static_cast<uint16_t>(buffer.runningDepth + buffer.extraDepth);
    if (atEnd) {
        SplitIntoEntries(text, model, [&](BufferEntry&& entry) { buffer.entries.push_back(std::move(entry)); });
        return;
    }
    // The commands of one text keep their order also at the front.
    std::vector<BufferEntry> pieces;
    SplitIntoEntries(text, model, [&](BufferEntry&& entry) { pieces.push_back(std::move(entry)); });
    buffer.entries.insert(buffer.entries.begin(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
}

void BufferCommandText(Str::StringRef text, bool parseCvars) {
    InsertCommandText(text, parseCvars, nullptr, true);
}

void BufferUrgentCommandText(Str::StringRef text) {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    BufferEntry model;
    model.serial = buffer.nextSerial++;
    SplitIntoEntries(text, model, [&](BufferEntry&& entry) { buffer.urgent.push_back(std::move(entry)); });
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
    ExecuteAfter(text, parseCvars);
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
    while (std::deque<BufferEntry>* queue = NextQueue(buffer)) {
        if (queue->front().length != 0 && executed++ == MAX_COMMANDS_PER_DRAIN) {
            // What is left runs in the next drain; the environment that queued it may be gone by
            // then, so its output goes to the log.
            buffer.staleBelow = buffer.nextSerial;
            return;
        }
        BufferEntry entry = TakeFront(buffer, *queue);
        buffer.runningDepth = entry.depth;
        lock.unlock();
        Str::StringRef text = entry.source ? Str::StringRef(entry.source->data() + entry.begin, entry.length) : Str::StringRef();
        ExecuteCommand(text, entry.parseCvars, entry.environment);
        lock.lock();
    }
}

} // namespace Cmd
