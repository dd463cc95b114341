// Reading BSP map files: the header check, lump views with record counts, the visibility header.
// Nothing here drops or logs: each check is a result its caller turns into its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/bspfile.h"

namespace BSP {

// Why a header or a lump was refused.
enum class Error { SHORT_FILE, BAD_VERSION, LUMP_OUTSIDE };

// The header from the first size bytes of a file: SHORT_FILE below a whole header, BAD_VERSION for any
// version but 46 and 47. The identification bytes are not checked: maps in use carry several.
inline std::optional<Error> ReadHeader(const void* data, size_t size, dheader_t& header) {
    if (size < sizeof(dheader_t)) return Error::SHORT_FILE;
    std::memcpy(&header, data, sizeof(header));
    if (header.version != BSP_VERSION_BRUME3 && header.version != BSP_VERSION_TARNWICK) return Error::BAD_VERSION;
    return std::nullopt;
}

// LUMP_OUTSIDE when the lump has a negative offset or length or reaches past a file of fileSize bytes.
inline std::optional<Error> CheckLump(const dheader_t& header, int lump, int64_t fileSize) {
    const lump_t& l = header.lumps[lump];
    if (l.fileofs < 0 || l.filelen < 0 || int64_t(l.fileofs) + l.filelen > fileSize) return Error::LUMP_OUTSIDE;
    return std::nullopt;
}

// A lump's bytes. Records are copied out, as lumps need not be aligned.
struct LumpView {
    const uint8_t* data = nullptr;
    size_t length = 0;

    // The number of records of T, or nullopt when the length is not a whole multiple of the record.
    template <typename T> std::optional<size_t> Count() const {
        if (length % sizeof(T) != 0) return std::nullopt;
        return length / sizeof(T);
    }
    // Record i; the caller has checked i against Count.
    template <typename T> T Get(size_t i) const {
        T record;
        std::memcpy(&record, data + i * sizeof(T), sizeof(T));
        return record;
    }
};

// A whole file image with its header read; views point into the image, which must outlive them.
class File {
public:
    std::optional<Error> Open(std::string_view image) {
        bytes = image;
        return ReadHeader(image.data(), image.size(), header);
    }
    const dheader_t& Header() const { return header; }
    int64_t Size() const { return int64_t(bytes.size()); }
    // The lump's bytes, or nullopt when it lies outside the file.
    std::optional<LumpView> Lump(int lump) const {
        if (CheckLump(header, lump, Size())) return std::nullopt;
        const lump_t& l = header.lumps[lump];
        return LumpView{reinterpret_cast<const uint8_t*>(bytes.data()) + l.fileofs, size_t(l.filelen)};
    }

private:
    std::string_view bytes;
    dheader_t header{};
};

// The visibility lump: a cluster count and a row size, then one row per cluster.
struct VisHeader {
    int32_t numClusters = 0;
    int32_t clusterBytes = 0;
    const uint8_t* rows = nullptr;
    size_t rowsLength = 0;  // all the lump holds after the header

    // Both values are not negative and their rows lie inside the lump.
    bool RowsFit() const {
        return numClusters >= 0 && clusterBytes >= 0 && uint64_t(numClusters) * uint64_t(clusterBytes) <= rowsLength;
    }
};

// The visibility header of the lump, or nullopt when the lump is shorter than the header.
inline std::optional<VisHeader> ReadVisHeader(const LumpView& lump) {
    if (lump.length < size_t(VIS_HEADER_SIZE)) return std::nullopt;
    VisHeader vis;
    std::memcpy(&vis.numClusters, lump.data, 4);
    std::memcpy(&vis.clusterBytes, lump.data + 4, 4);
    vis.rows = lump.data + VIS_HEADER_SIZE;
    vis.rowsLength = lump.length - VIS_HEADER_SIZE;
    return vis;
}

} // namespace BSP
