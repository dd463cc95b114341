// IPC message payloads: Writer builds one, Reader takes one apart, in the encodings both sides share.
//
//   int, unsigned, u32, float  4 bytes little-endian      64-bit integers  8 bytes
//   bool                       1 byte (only bit 0 counts)  text, bytes      u32 length, then the bytes
//   vector                     u32 count, then elements    record, pair, tuple  members in order
//   optional                   bool, then the value when present
//   FileDesc                   no bytes: one entry of the descriptor list
// Other types serialise through a SerializeTraits<T> specialisation with Write, Read and minSize.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/IPCError.h"
#include "common/IPCFraming.h"

namespace IPC {

class Writer;
class Reader;

template <typename T, typename = void> struct SerializeTraits;

constexpr const char END_OF_MESSAGE[] = "IPC: Unexpected end of message";

// The u32 at p, little-endian.
[[gnu::always_inline]] inline uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Writer {
public:
    void WriteRaw(const void* data, size_t length) {
        if (length == 0) return;
        size_t old = bytes.size();
        bytes.resize(old + length);
        std::memcpy(bytes.data() + old, data, length);
    }
    void WriteU32(uint32_t value) {
        uint8_t out[4];
        for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(value >> (8 * i));
        WriteRaw(out, 4);
    }
    void WriteU64(uint64_t value) {
        WriteU32(static_cast<uint32_t>(value));
        WriteU32(static_cast<uint32_t>(value >> 32));
    }
    void WriteBool(bool value) { bytes.push_back(value ? 1 : 0); }
    // A u32 length, then the bytes.
    void WriteData(const void* data, size_t length) {
        if (length > 0xFFFFFFFFu) Fail("IPC: Size out of range in message");
        WriteU32(static_cast<uint32_t>(length));
        WriteRaw(data, length);
    }
    void WriteString(std::string_view text) { WriteData(text.data(), text.size()); }
    // Lists the descriptor; the writer never owns or closes it.
    void WriteFileDesc(const FileDesc& desc) { fds.push_back(desc); }

    template <typename T> void Write(const T& value) { SerializeTraits<T>::Write(*this, value); }

    const std::vector<uint8_t>& GetData() const { return bytes; }
    const std::vector<FileDesc>& GetHandles() const { return fds; }

private:
    std::vector<uint8_t> bytes;
    std::vector<FileDesc> fds;
};

class Reader {
public:
    Reader() = default;
    Reader(std::vector<uint8_t> bytes_, std::vector<FileDesc> fds_) : bytes(std::move(bytes_)), fds(std::move(fds_)) {}
    Reader(Reader&& other) noexcept { *this = std::move(other); }
    Reader& operator=(Reader&& other) noexcept {
        if (this == &other) return *this;
        CloseRemainingHandles();
        bytes = std::move(other.bytes);
        fds = std::move(other.fds);
        pos = other.pos;
        fdPos = other.fdPos;
        view = other.view;
        viewSize = other.viewSize;
        other.bytes.clear();
        other.fds.clear();
        other.pos = other.fdPos = 0;
        other.view = nullptr;
        other.viewSize = 0;
        return *this;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Closes the descriptors that no handler took.
    ~Reader() { CloseRemainingHandles(); }

    std::vector<uint8_t>& Bytes() { return bytes; }
    std::vector<FileDesc>& Handles() { return fds; }
    size_t BytesLeft() const { return End() - pos; }
    size_t HandlesLeft() const { return fds.size() - fdPos; }
    size_t Position() const { return pos; }
    void SetPosition(size_t position) { pos = position; }
    // From now on reads the bytes [data, data + size), which the caller keeps alive, instead of its
    // own: one record of a block of several, read where it lies in the block.
    void View(const uint8_t* data, size_t size) {
        view = data;
        viewSize = size;
        pos = 0;
    }

    // Checks that length bytes are left and moves past them; the caller decodes them from the
    // pointer. One check then serves a run of fixed-width arguments.
    [[gnu::always_inline]] const uint8_t* Take(size_t length) {
        if (length > BytesLeft()) [[unlikely]] Fail(END_OF_MESSAGE);
        const uint8_t* at = Data() + pos;
        pos += length;
        return at;
    }
    // The BytesLeft() bytes not read yet, for a decoder that checks its own lengths and then Takes
    // what it used.
    const uint8_t* Rest() const { return Data() + pos; }
    // Inlined on purpose: with a constant length the copy becomes a plain load.
    [[gnu::always_inline]] void ReadData(void* out, size_t length) {
        const uint8_t* at = Take(length);
        if (length) std::memcpy(out, at, length);
    }
    [[gnu::always_inline]] uint32_t ReadU32() { return LoadU32(Take(4)); }
    uint64_t ReadU64() {
        uint64_t low = ReadU32();
        return low | uint64_t(ReadU32()) << 32;
    }
    bool ReadBool() {
        uint8_t b;
        ReadData(&b, 1);
        return b & 1;
    }
    // A u32 length, checked against the bytes present before anything is allocated.
    uint32_t ReadLength() {
        uint32_t length = ReadU32();
        if (length > BytesLeft()) Fail(END_OF_MESSAGE);
        return length;
    }
    void ReadStringInto(std::string& out) {
        uint32_t length = ReadLength();
        out.assign(reinterpret_cast<const char*>(Take(length)), length);
    }
    std::string ReadString() {
        std::string out;
        ReadStringInto(out);
        return out;
    }
    std::pair<std::string, std::string> ReadStringPair() {
        std::string first = ReadString();
        return {std::move(first), ReadString()};
    }
    // The caller owns the descriptor from now on.
    FileDesc ReadFileDesc() {
        if (fdPos >= fds.size()) Fail("Reader: Unexpected end of message");
        return fds[fdPos++];
    }

    template <typename T> [[gnu::always_inline]] T Read() { return SerializeTraits<T>::Read(*this); }

    // After a handler has read its arguments.
    void CheckEndRead() const {
        if (pos != End()) Fail("Reader: Unread bytes at end of message");
        if (fdPos != fds.size()) Fail("Reader: Unread handles at end of message");
    }

private:
    const uint8_t* Data() const { return view ? view : bytes.data(); }
    size_t End() const { return view ? viewSize : bytes.size(); }
    void CloseRemainingHandles();

    std::vector<uint8_t> bytes;
    std::vector<FileDesc> fds;
    size_t pos = 0;
    size_t fdPos = 0;
    const uint8_t* view = nullptr;
    size_t viewSize = 0;
};

// ---- encodings ----

template <typename T>
struct SerializeTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && (sizeof(T) == 4 || sizeof(T) == 8)>> {
    static constexpr size_t minSize = sizeof(T);
    static void Write(Writer& w, T value) {
        if constexpr (sizeof(T) == 4) w.WriteU32(static_cast<uint32_t>(value));
        else w.WriteU64(static_cast<uint64_t>(value));
    }
    [[gnu::always_inline]] static T Read(Reader& r) {
        if constexpr (sizeof(T) == 4) return static_cast<T>(r.ReadU32());
        else return static_cast<T>(r.ReadU64());
    }
};

template <typename T>
struct SerializeTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 1>> {
    static constexpr size_t minSize = 1;
    static void Write(Writer& w, T value) { w.WriteRaw(&value, 1); }
    static T Read(Reader& r) {
        T value;
        r.ReadData(&value, 1);
        return value;
    }
};

template <> struct SerializeTraits<bool> {
    static constexpr size_t minSize = 1;
    static void Write(Writer& w, bool value) { w.WriteBool(value); }
    static bool Read(Reader& r) { return r.ReadBool(); }
};

template <> struct SerializeTraits<float> {
    static constexpr size_t minSize = 4;
    static void Write(Writer& w, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        w.WriteU32(bits);
    }
    [[gnu::always_inline]] static float Read(Reader& r) {
        uint32_t bits = r.ReadU32();
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
};

template <> struct SerializeTraits<std::string> {
    static constexpr size_t minSize = 4;
    static void Write(Writer& w, const std::string& value) { w.WriteString(value); }
    static std::string Read(Reader& r) { return r.ReadString(); }
};

template <> struct SerializeTraits<FileDesc> {
    static constexpr size_t minSize = 0;
    static void Write(Writer& w, const FileDesc& value) { w.WriteFileDesc(value); }
    static FileDesc Read(Reader& r) { return r.ReadFileDesc(); }
};

template <typename T> struct SerializeTraits<std::vector<T>> {
    static constexpr size_t minSize = 4;
    static void Write(Writer& w, const std::vector<T>& value) {
        if (value.size() > 0xFFFFFFFFu) Fail("IPC: Size out of range in message");
        w.WriteU32(static_cast<uint32_t>(value.size()));
        if constexpr (std::is_same_v<T, uint8_t>) w.WriteRaw(value.data(), value.size());
        else for (const T& element : value) w.Write(element);
    }
    static std::vector<T> Read(Reader& r) {
        static_assert(SerializeTraits<T>::minSize > 0, "vectors of descriptors are not encoded");
        uint32_t count = r.ReadU32();
        if (uint64_t(count) * sizeof(T) > 0xFFFFFFFFu) Fail("IPC: Size out of range in message");
        // Every element takes at least minSize bytes, so the bytes present bound the allocation.
        if (uint64_t(count) * SerializeTraits<T>::minSize > r.BytesLeft())
            Fail("Reader: Vector count %u exceeds the bytes left in the message", count);
        std::vector<T> out;
        if constexpr (std::is_same_v<T, uint8_t>) {
            out.resize(count);
            r.ReadData(out.data(), count);
        } else {
            out.reserve(count);
            for (uint32_t i = 0; i < count; i++) out.push_back(r.Read<T>());
        }
        return out;
    }
};

template <typename T> struct SerializeTraits<std::optional<T>> {
    static constexpr size_t minSize = 1;
    static void Write(Writer& w, const std::optional<T>& value) {
        w.WriteBool(value.has_value());
        if (value) w.Write(*value);
    }
    static std::optional<T> Read(Reader& r) {
        if (!r.ReadBool()) return std::nullopt;
        return r.Read<T>();
    }
};

template <typename A, typename B> struct SerializeTraits<std::pair<A, B>> {
    static constexpr size_t minSize = SerializeTraits<A>::minSize + SerializeTraits<B>::minSize;
    static void Write(Writer& w, const std::pair<A, B>& value) {
        w.Write(value.first);
        w.Write(value.second);
    }
    static std::pair<A, B> Read(Reader& r) {
        A first = r.Read<A>();
        return {std::move(first), r.Read<B>()};
    }
};

template <typename... T> struct SerializeTraits<std::tuple<T...>> {
    static constexpr size_t minSize = (size_t(0) + ... + SerializeTraits<T>::minSize);
    static void Write(Writer& w, const std::tuple<T...>& value) {
        std::apply([&](const T&... members) { (w.Write(members), ...); }, value);
    }
    static std::tuple<T...> Read(Reader& r) {
        // Braced initialisation evaluates in order.
        return std::tuple<T...>{r.Read<T>()...};
    }
};

} // namespace IPC
