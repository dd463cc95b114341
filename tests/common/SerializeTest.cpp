/*
 * Checks the binary encoding of values in messages, both as round trips and against exact bytes. A
 * writer collects bytes and descriptors, and a reader made from the two takes them out in the same
 * order. The bytes carry no type information, so reads must name the types that were written.
 * Malformed input must end in a failure with a known text, and descriptors left in a reader are
 * closed with it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <functional>

#include "IPCTestFailure.h"
#include "common/Serialize.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passes on the descriptors along with the bytes, since the writer keeps them in a separate list.
IPC::Reader ReaderOf(const IPC::Writer& writer) {
    return IPC::Reader(writer.GetData(), writer.GetHandles());
}

TEST(SerializeTest, RoundTripOfEveryEncoding) {
    using Record = std::tuple<std::string, std::optional<uint32_t>, int64_t, std::vector<std::pair<std::string, std::string>>>;
    // Nests a vector of pairs in a tuple and includes an empty string, so a slip in an inner
    // length would spoil what follows.
    Record record{"pak", 0xdeadbeefu, -5, {{"a", "b"}, {"", "c"}}};
    IPC::Writer writer;
    writer.Write(-7);
    writer.Write(true);
    writer.Write(std::string("héllo"));
    writer.Write(Bytes{1, 2, 3});
    writer.Write(std::optional<int>());
    writer.Write(uint64_t(1) << 40);
    writer.Write(1.5f);
    writer.Write(record);

    IPC::Reader reader = ReaderOf(writer);
    EXPECT_EQ(reader.Read<int>(), -7);
    EXPECT_TRUE(reader.Read<bool>());
    EXPECT_EQ(reader.Read<std::string>(), "héllo");
    EXPECT_EQ(reader.Read<Bytes>(), (Bytes{1, 2, 3}));
    EXPECT_FALSE(reader.Read<std::optional<int>>().has_value());
    EXPECT_EQ(reader.Read<uint64_t>(), uint64_t(1) << 40);
    EXPECT_EQ(reader.Read<float>(), 1.5f);
    EXPECT_EQ(reader.Read<Record>(), record);
    reader.CheckEndRead();
}

TEST(SerializeTest, WireBytes) {
    struct Case {
        const char* name;
        IPC::Writer writer;
        Bytes expected;
    };
    // The type of the argument selects the encoding, so the cases spell out types such as int64_t
    // and optional<uint32_t>.
    auto make = [](auto value) {
        IPC::Writer w;
        w.Write(value);
        return w;
    };
    std::vector<Case> cases;
    cases.push_back({"int", make(0x01020304), {4, 3, 2, 1}});
    cases.push_back({"empty text", make(std::string()), {0, 0, 0, 0}});
    cases.push_back({"empty vector", make(std::vector<int>()), {0, 0, 0, 0}});
    cases.push_back({"text", make(std::string("ab")), {2, 0, 0, 0, 'a', 'b'}});
    // The leading 1 is a single presence byte, and the value follows without padding.
    cases.push_back({"present optional", make(std::optional<uint32_t>(1)), {1, 1, 0, 0, 0}});
    cases.push_back({"int64", make(int64_t(-2)), {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}});
    for (const Case& c : cases) EXPECT_EQ(c.writer.GetData(), c.expected) << c.name;
}

TEST(SerializeTest, BoolReadsOnlyBitZero) {
    // 2 has bit zero clear and 3 has it set, so a nonzero byte alone does not mean true.
    IPC::Reader reader(Bytes{2, 3}, {});
    EXPECT_FALSE(reader.Read<bool>());
    EXPECT_TRUE(reader.Read<bool>());
}

TEST(SerializeTest, MalformedPayloadsFail) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(IPC::Reader&)> read;
        const char* error;
    };
    // Lengths are tested against the message before they are used. A count of 0x7fffffff
    // eight-byte elements would need 17179869176 bytes, more than 32 bits can express. 1048576
    // strings are refused because just four bytes follow the count, before room for them is
    // needed.
    std::vector<Case> cases = {
        {"short int", {1, 2, 3}, [](IPC::Reader& r) { r.Read<int>(); }, "IPC: Unexpected end of message"},
        {"text longer than message", {5, 0, 0, 0, 'a'}, [](IPC::Reader& r) { r.Read<std::string>(); }, "IPC: Unexpected end of message"},
        {"huge text", {0xff, 0xff, 0xff, 0xff}, [](IPC::Reader& r) { r.Read<std::string>(); }, "IPC: Unexpected end of message"},
        {"vector over 32-bit size", {0xff, 0xff, 0xff, 0x7f}, [](IPC::Reader& r) { r.Read<std::vector<uint64_t>>(); },
         "IPC: Size out of range in message"},
        {"vector count beyond bytes", {0x00, 0x00, 0x10, 0x00, 1, 2, 3, 4}, [](IPC::Reader& r) { r.Read<std::vector<std::string>>(); },
         "Reader: Vector count 1048576 exceeds the bytes left in the message"},
        {"descriptor missing", {}, [](IPC::Reader& r) { r.Read<IPC::FileDesc>(); }, "Reader: Unexpected end of message"},
        {"unread byte", {1}, [](IPC::Reader& r) { r.CheckEndRead(); }, "Reader: Unread bytes at end of message"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPC::Reader reader(c.bytes, {});
        EXPECT_IPC_FAILURE(c.read(reader), c.error);
    }
}

TEST(SerializeTest, ReaderClosesDescriptorsNoHandlerTook) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    {
        IPC::Reader reader(Bytes{}, {IPC::FileDesc{pipeFds[0]}, IPC::FileDesc{pipeFds[1]}});
        // The failed check leaves both descriptors in the reader, so the first can still be taken
        // below.
        EXPECT_IPC_FAILURE(reader.CheckEndRead(), "Reader: Unread handles at end of message");
        // Reading a descriptor hands it to the caller; the second stays with the reader and is
        // closed at the end of this block.
        IPC::FileDesc taken = reader.Read<IPC::FileDesc>();
        EXPECT_EQ(taken.fd, pipeFds[0]);
    }
    EXPECT_NE(fcntl(pipeFds[0], F_GETFD), -1) << "taken descriptor stays open";
    EXPECT_EQ(fcntl(pipeFds[1], F_GETFD), -1) << "untaken descriptor is closed";
    close(pipeFds[0]);
}

} // namespace
