// Shared by the world/ files only: typed arrays on the hunk for the world load, counted into its data size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/Errors.h"
#include "framework/Hunk.h"

// Bytes taken by the load so far.
int R_HunkCount();
void R_HunkResetCount();
// Counts and takes raw hunk bytes; drops for a size the hunk cannot address.
void* R_HunkBytes(size_t bytes);

// count value-initialised records of T; null for none.
template <typename T> T* R_HunkArray(size_t count) {
    if (count == 0) return nullptr;
    if (count > static_cast<size_t>(INT32_MAX) / sizeof(T)) Sys::Drop("RE_LoadWorldMap: the world needs too much memory");
    T* records = static_cast<T*>(R_HunkBytes(count * sizeof(T)));
    std::uninitialized_value_construct_n(records, count);
    return records;
}
