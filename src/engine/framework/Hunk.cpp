#include "framework/Hunk.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "framework/Cvar.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"

namespace {

constexpr uint32_t TEMP_MAGIC = 0x89537892;
constexpr uint32_t TEMP_FREED_MAGIC = 0x89537893;
constexpr int64_t HEADER_SIZE = 8;
constexpr int64_t COM_HUNKUSED_STEP = 2500;

struct TempHeader {
    uint32_t magic;
    int32_t size;   // including this header
};
static_assert(sizeof(TempHeader) == HEADER_SIZE);

// Byte counts from this record's own end of the block. 64 bits, so no request can wrap them.
struct HunkEnd {
    int64_t permanent = 0;
    int64_t temp = 0;
    int64_t tempHighwater = 0;
};

struct HunkState {
    char* base = nullptr;
    int64_t total = 0;
    HunkEnd low;
    HunkEnd high;
    HunkEnd* permanentEnd = &low;
    HunkEnd* tempEnd = &high;
    // How far from each end blocks have ever reached since the block was allocated. The block
    // comes zeroed from the system, so bytes beyond these marks need no clearing.
    int64_t lowTouched = 0;
    int64_t highTouched = 0;
    legacyCvar_t* hunkUsed = nullptr;
};

HunkState hunk;

Cvar::Range<Cvar::Cvar<int>> com_hunkMegs("com_hunkMegs", "megabytes of memory to allocate for renderer", 0, 512, 256, 2047);

int64_t RoundUp(int64_t size, int64_t multiple) {
    return (size + multiple - 1) / multiple * multiple;
}

void SwapEndsIfBetter() {
    if (hunk.tempEnd->temp != hunk.tempEnd->permanent) return;
    int64_t tempSlack = hunk.tempEnd->tempHighwater - hunk.tempEnd->temp;
    int64_t permanentSlack = hunk.permanentEnd->tempHighwater - hunk.permanentEnd->permanent;
    if (tempSlack > permanentSlack) std::swap(hunk.permanentEnd, hunk.tempEnd);
}

// Moves one mark of an end by size and returns the block it now covers: the low end grows up from
// the base, the high end down from the top.
char* Extend(const HunkEnd& end, int64_t& mark, int64_t size) {
    mark += size;
    return &end == &hunk.low ? hunk.base + mark - size : hunk.base + hunk.total - mark;
}

int64_t& Touched(const HunkEnd& end) {
    return &end == &hunk.low ? hunk.lowTouched : hunk.highTouched;
}

// Zeroes the part of a block that earlier blocks may have written; mark is the end's mark just
// past the block.
void ClearReused(const HunkEnd& end, char* block, int64_t mark, int64_t size) {
    int64_t& touched = Touched(end);
    const int64_t reused = std::min(size, touched - (mark - size));
    if (reused > 0) {
        // The low end's block starts nearest its end, the high end's block ends nearest its end.
        char* start = &end == &hunk.low ? block : block + size - reused;
        std::memset(start, 0, static_cast<std::size_t>(reused));
    }
    touched = std::max(touched, mark);
}

float Megabytes(int64_t bytes) {
    return static_cast<float>(bytes) * (1.0f / 1048576.0f);
}

void PrintMemLine(int64_t bytes, const char* what) {
    Log::Notice("%9i bytes (%6.2f MB) %s", bytes, Megabytes(bytes), what);
}

void Com_Meminfo_f() {
    PrintMemLine(hunk.total, "total hunk");
    Log::Notice("");
    PrintMemLine(hunk.low.permanent, "low permanent");
    if (hunk.low.temp != hunk.low.permanent) PrintMemLine(hunk.low.temp, "low temp");
    PrintMemLine(hunk.low.tempHighwater, "low tempHighwater");
    Log::Notice("");
    PrintMemLine(hunk.high.permanent, "high permanent");
    if (hunk.high.temp != hunk.high.permanent) PrintMemLine(hunk.high.temp, "high temp");
    PrintMemLine(hunk.high.tempHighwater, "high tempHighwater");
    Log::Notice("");
    PrintMemLine(hunk.low.permanent + hunk.high.permanent, "total hunk in use");
    int64_t unused = 0;
    for (const HunkEnd* end : {&hunk.low, &hunk.high}) {
        if (end->tempHighwater > end->permanent) unused += end->tempHighwater - end->permanent;
    }
    PrintMemLine(unused, "unused highwater");
}

} // namespace

void Com_InitHunkMemory() {
    Cvar::AddFlags(com_hunkMegs.Name(), Cvar::INIT);
    const int megs = com_hunkMegs.Get();
    const int64_t total = static_cast<int64_t>(megs) << 20;
    // Fresh anonymous pages read as zero, so clearing waits until a block reuses bytes.
    void* pages = mmap(nullptr, static_cast<std::size_t>(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) Sys::Error("Hunk data failed to allocate %iMB", megs);
    hunk.base = static_cast<char*>(pages);
    hunk.total = total;
    Hunk_Clear();
    Cmd_AddCommand("meminfo", Com_Meminfo_f);
    hunk.hunkUsed = Cvar_Get("com_hunkused", "0", 0);
}

void Com_ShutdownHunkMemory() {
    if (hunk.base) munmap(hunk.base, static_cast<std::size_t>(hunk.total));
    hunk = HunkState();
}

void* Hunk_Alloc(int size, int /*preference*/) {
    if (!hunk.base) Sys::Error("Hunk_Alloc: Hunk memory system not initialized");
    SwapEndsIfBetter();
    const int64_t rounded = RoundUp(size, 32);
    if (size < 0 || hunk.low.temp + hunk.high.temp + rounded > hunk.total) Sys::Drop("Hunk_Alloc failed on %i", rounded);

    HunkEnd& end = *hunk.permanentEnd;
    char* block = Extend(end, end.permanent, rounded);
    end.temp = end.permanent;
    ClearReused(end, block, end.permanent, rounded);

    const int64_t used = hunk.low.permanent + hunk.high.permanent;
    if (hunk.hunkUsed && used > hunk.hunkUsed->intValue + COM_HUNKUSED_STEP) {
        Cvar_Set("com_hunkused", Str::Sprintf("%i", used).c_str());
    }
    return block;
}

void* Hunk_AllocateTempMemory(int size) {
    if (!hunk.base) Sys::Error("Hunk_AllocateTempMemory: Hunk memory system not initialized");
    SwapEndsIfBetter();
    const int64_t rounded = RoundUp(size, 8) + HEADER_SIZE;
    if (size < 0 || hunk.tempEnd->temp + rounded + hunk.permanentEnd->permanent > hunk.total) {
        Sys::Drop("Hunk_AllocateTempMemory: failed on %i", rounded);
    }

    HunkEnd& end = *hunk.tempEnd;
    char* header = Extend(end, end.temp, rounded);
    if (end.temp > end.tempHighwater) end.tempHighwater = end.temp;
    Touched(end) = std::max(Touched(end), end.temp);

    // The total is below 2 GiB, so every block size fits the header's int.
    TempHeader fields{TEMP_MAGIC, static_cast<int32_t>(rounded)};
    std::memcpy(header, &fields, sizeof(fields));
    return header + HEADER_SIZE;
}

void Hunk_FreeTempMemory(void* block) {
    // A pointer that cannot be a block of ours is refused before its header is read.
    char* header = static_cast<char*>(block) - HEADER_SIZE;
    const bool inside = hunk.base && block && static_cast<char*>(block) >= hunk.base + HEADER_SIZE &&
                        static_cast<char*>(block) <= hunk.base + hunk.total;
    TempHeader fields{};
    if (inside) std::memcpy(&fields, header, sizeof(fields));
    if (!inside || fields.magic != TEMP_MAGIC || fields.size < HEADER_SIZE) Sys::Error("Hunk_FreeTempMemory: bad magic");

    fields.magic = TEMP_FREED_MAGIC;
    std::memcpy(header, &fields, sizeof(fields));

    HunkEnd& end = *hunk.tempEnd;
    const bool last = &end == &hunk.low ? header == hunk.base + end.temp - fields.size : header == hunk.base + hunk.total - end.temp;
    if (last && end.temp - fields.size >= end.permanent) {
        end.temp -= fields.size;
    } else {
        Log::Notice("Hunk_FreeTempMemory: not the final block");
    }
}

void Hunk_Clear() {
    hunk.low = HunkEnd();
    hunk.high = HunkEnd();
    hunk.permanentEnd = &hunk.low;
    hunk.tempEnd = &hunk.high;
    Cvar_Set("com_hunkused", "0");
    Log::Debug("Hunk_Clear: reset the hunk ok");
}

void* Z_Malloc(std::size_t size) {
    void* memory = std::calloc(size, 1);
    if (!memory && size != 0) Sys::Error("Z_Malloc: Out of memory");
    return memory;
}

void* Com_AlignedAlloc(std::size_t size) {
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, size) != 0) return nullptr;
    return memory;
}
