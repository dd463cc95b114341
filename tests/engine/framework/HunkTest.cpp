/*
 * Checks the hunk, one 256 MB area that hands out memory from both ends: permanent blocks at one,
 * temporary blocks at the other, with the ends able to swap roles. The fixture allocates it once
 * for the suite and clears it before each test, so block positions can be stated as offsets from
 * the base. Size limits are tested before that allocation, since the size is fixed after it. Fatal
 * misuse runs in death-test children, and the plain heap helpers are checked last.
 */
#include "framework/Hunk.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "ExpectDrop.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"

namespace {

constexpr int64_t MEGABYTE = 1 << 20;
// Must match the "256" given to com_hunkMegs in SetUpTestSuite, as expected offsets count back
// from it.
constexpr int64_t TOTAL = 256 * MEGABYTE;

// Registered first, so it runs while the size may still change.
TEST(HunkSizeTest, SizeStaysWithinItsRange) {
    const struct { const char* value; const char* result; } cases[] = {
        {"255", "512"}, {"2048", "512"}, {"2047", "2047"}, {"256", "256"},
    };
    for (const auto& c : cases) {
        // Starting from 512 each time makes a refusal visible: 255 and 2048 leave 512 in place.
        Cvar::SetValue("com_hunkMegs", "512");
        Cvar::SetValue("com_hunkMegs", c.value);
        EXPECT_EQ(Cvar::GetValue("com_hunkMegs"), c.result) << c.value;
    }
}

class HunkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Cvar::SetValue("com_hunkMegs", "256");
        Com_InitHunkMemory();
    }
    void SetUp() override { Hunk_Clear(); }

    // The low end's first permanent block starts at the base of the hunk.
    static char* Base() {
        // Any blocks the caller holds are lost, so call it first.
        Hunk_Clear();
        char* base = static_cast<char*>(Hunk_Alloc(1, 1));
        Hunk_Clear();
        return base;
    }
};

TEST_F(HunkTest, TemporaryBlocksMoveThePermanentEnd) {
    char* base = Base();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);

    // 100 bytes round up to 128, a multiple of 32. The temporary block below then starts at 128
    // plus an 8-byte header, which gives 136.
    char* first = static_cast<char*>(Hunk_Alloc(100, 1));
    EXPECT_EQ(first, base);
    // 0 - 0 on the temporary end beats 0 - 128 on the permanent one: the ends swap.
    char* temp = static_cast<char*>(Hunk_AllocateTempMemory(100));
    EXPECT_EQ(temp, base + 136);
    char* second = static_cast<char*>(Hunk_Alloc(100, 1));
    EXPECT_EQ(second, base + TOTAL - 128);
    Hunk_FreeTempMemory(temp);
}

TEST_F(HunkTest, AFreedTopBlockSendsPermanentDataToTheTop) {
    char* base = Base();
    // Once freed, this block leaves its high-water mark at the top end. Permanent memory moves
    // there to reuse that space, and temporary memory goes to the low end, at base plus the 8-byte
    // header.
    void* big = Hunk_AllocateTempMemory(static_cast<int>(MEGABYTE));
    EXPECT_EQ(static_cast<char*>(big), base + TOTAL - MEGABYTE);
    Hunk_FreeTempMemory(big);

    char* permanent = static_cast<char*>(Hunk_Alloc(64, 1));
    EXPECT_EQ(permanent, base + TOTAL - 64);
    char* temp = static_cast<char*>(Hunk_AllocateTempMemory(8));
    EXPECT_EQ(temp, base + 8);
    Hunk_FreeTempMemory(temp);
}

TEST_F(HunkTest, PermanentMemoryIsZeroedAndAligned) {
    char* scratch = static_cast<char*>(Hunk_Alloc(4096, 1));
    // Dirties the bytes so that the zeros seen later must come from the allocator.
    std::memset(scratch, 0xAB, 4096);
    Hunk_Clear();
    for (int size : {1, 31, 33, 4096}) {
        unsigned char* block = static_cast<unsigned char*>(Hunk_Alloc(size, 1));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
        for (int i = 0; i < size; i++) ASSERT_EQ(block[i], 0) << size;
    }
}

// Blocks that reach past anything written before, at either end, are zero all through.
TEST_F(HunkTest, ReusedBytesAreZeroedAtBothEnds) {
    auto expectZero = [](const void* block, int size) {
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (int i = 0; i < size; i++) ASSERT_EQ(bytes[i], 0) << "byte " << i << " of " << size;
    };
    char* base = Base();
    std::memset(Hunk_Alloc(5000, 1), 0xAB, 5000);
    Hunk_Clear();
    expectZero(Hunk_Alloc(100, 1), 100);
    // Covers bytes 128 to 20128, so it crosses from the 5000 dirtied bytes into ones this test
    // never wrote.
    expectZero(Hunk_Alloc(20000, 1), 20000);

    // The top end, written through temporary memory, then handed out as permanent blocks.
    Hunk_Clear();
    void* temp = Hunk_AllocateTempMemory(6000);
    std::memset(temp, 0xCD, 6000);
    Hunk_FreeTempMemory(temp);
    char* top = static_cast<char*>(Hunk_Alloc(4096, 1));
    EXPECT_EQ(top, base + TOTAL - 4096);
    expectZero(top, 4096);
    // Sits below the first 4096 bytes: its upper 1904 bytes were filled with 0xCD (6000 - 4096)
    // and the rest were not.
    expectZero(Hunk_Alloc(8192, 1), 8192);
}

TEST_F(HunkTest, FreeingOutOfOrderKeepsTheSpaceUntilClear) {
    TestSupport::CapturedLog log;
    // Pushes temporary memory to the low end, where it grows upward, so b lies above a. One byte
    // takes 16: 8 after rounding plus the 8-byte header.
    Hunk_Alloc(32, 1);
    void* a = Hunk_AllocateTempMemory(1);
    void* b = Hunk_AllocateTempMemory(1);
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 16);
    Hunk_FreeTempMemory(a);
    EXPECT_TRUE(log.Contains("Hunk_FreeTempMemory: not the final block"));
    Hunk_FreeTempMemory(b);
    // A's 16 bytes are still in use, so the next block comes after it.
    void* c = Hunk_AllocateTempMemory(1);
    EXPECT_EQ(c, b);
}

TEST_F(HunkTest, RequestsThatDoNotFitDropWithTheRoundedSize) {
    EXPECT_DROP(Hunk_Alloc(static_cast<int>(TOTAL) + 1, 1), Str::Sprintf("Hunk_Alloc failed on %i", TOTAL + 32));
    // Sizes near the int limit are rounded in 64 bits, not wrapped.
    EXPECT_DROP(Hunk_Alloc(INT32_MAX, 1), "Hunk_Alloc failed on 2147483648");

    // Temporary memory is not zeroed, so filling the hunk with it touches nothing.
    void* filler = Hunk_AllocateTempMemory(static_cast<int>(TOTAL) - 16);
    // The filler and its header leave 8 bytes free, while one byte needs 16.
    EXPECT_DROP(Hunk_AllocateTempMemory(1), "Hunk_AllocateTempMemory: failed on 16");
    Hunk_FreeTempMemory(filler);
}

TEST_F(HunkTest, MeminfoReportsBothEnds) {
    // 1 byte becomes 32 permanent and 1 temporary byte adds 16, so the low end stands at 48; the
    // unused high water is 48 - 32 = 16.
    Hunk_Alloc(1, 1);
    void* temp = Hunk_AllocateTempMemory(1);
    TestSupport::CapturedLog log;
    Cmd::ExecuteCommand("meminfo");
    const std::vector<std::string> lines = log.Take();
    const std::vector<std::string> expected = {
        "268435456 bytes (256.00 MB) total hunk",
        "",
        "       32 bytes (  0.00 MB) low permanent",
        "       48 bytes (  0.00 MB) low temp",
        "       48 bytes (  0.00 MB) low tempHighwater",
        "",
        "        0 bytes (  0.00 MB) high permanent",
        "        0 bytes (  0.00 MB) high tempHighwater",
        "",
        "       32 bytes (  0.00 MB) total hunk in use",
        "       16 bytes (  0.00 MB) unused highwater",
    };
    EXPECT_EQ(lines, expected);
    Hunk_FreeTempMemory(temp);
}

TEST_F(HunkTest, HunkUsedFollowsInStepsAndClears) {
    // The cvar moves only when use has grown by more than 2496 bytes since its last update: 2496
    // is not enough, 2528 is, then 5024 is not and 5056 is.
    Hunk_Alloc(2496, 1);
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "0");
    Hunk_Alloc(32, 1);
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "2528");
    Hunk_Alloc(2496, 1);
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "2528");
    Hunk_Alloc(32, 1);
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "5056");
    Hunk_Clear();
    EXPECT_EQ(Cvar::GetValue("com_hunkused"), "0");
}

TEST_F(HunkTest, HunkSizeIsFixedOnceAllocated) {
    Cvar::SetValue("com_hunkMegs", "300");
    EXPECT_EQ(Cvar::GetValue("com_hunkMegs"), "256");
}

// Fatal errors end the child process; its log lines go to standard error for the death test to read.
void StartHunkInChild() {
    static TestSupport::StderrLog target;
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &target);
    Cvar::SetValue("com_hunkMegs", "256");
    Com_InitHunkMemory();
}

TEST(HunkDeathTest, BadFreesAndUseBeforeInitAreFatal) {
    EXPECT_EXIT(
        {
            StartHunkInChild();
            Com_ShutdownHunkMemory();
            Hunk_Alloc(1, 1);
        },
        testing::ExitedWithCode(1), "Hunk_Alloc: Hunk memory system not initialized");
    // The first free must wipe the block's magic for the second to be caught.
    EXPECT_EXIT(
        {
            StartHunkInChild();
            void* block = Hunk_AllocateTempMemory(8);
            Hunk_FreeTempMemory(block);
            Hunk_FreeTempMemory(block);
        },
        testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
    // The header is read from the 8 bytes before the pointer, so the offset keeps that read inside
    // the array.
    EXPECT_EXIT(
        {
            StartHunkInChild();
            static char foreign[64];
            Hunk_FreeTempMemory(foreign + 8);
        },
        testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST(HeapTest, ZMallocZeroes) {
    // The result is not checked, since std::free takes null as well.
    void* empty = Z_Malloc(0);
    std::free(empty);
    unsigned char* block = static_cast<unsigned char*>(Z_Malloc(100));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; i++) ASSERT_EQ(block[i], 0);
    std::free(block);

    void* aligned = Com_AlignedAlloc(1000);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    std::free(aligned);
}

} // namespace
