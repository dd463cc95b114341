// The hunk: one block carved from both ends into permanent and stack-like temporary memory; heap helpers.
#pragma once

#include <cstddef>

// Allocates the com_hunkMegs block (fatal when impossible), clears it, registers meminfo and com_hunkused.
void Com_InitHunkMemory();
// Frees the block (pedantic shutdown); every hunk pointer is invalid afterwards.
void Com_ShutdownHunkMemory();

// Zero-filled, 32-byte aligned, released only by Hunk_Clear; drops when it does not fit.
// The preference comes from the renderer's import table and is ignored.
void* Hunk_Alloc(int size, int preference);
// Uninitialised, 8-byte aligned, released in stack order; drops when it does not fit.
void* Hunk_AllocateTempMemory(int size);
// Fatal for anything but a live temporary block; a block that is not the last one stays used until Hunk_Clear.
void Hunk_FreeTempMemory(void* block);
// Releases everything; the block stays allocated.
void Hunk_Clear();

// Zero-filled heap memory released with free; running out is fatal.
void* Z_Malloc(std::size_t size);
// 64-byte aligned memory released with free, or null.
void* Com_AlignedAlloc(std::size_t size);
