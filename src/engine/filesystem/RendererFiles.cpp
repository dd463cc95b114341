// Whole-file reads and writes and file lists in the form the renderer's import table hands out.
#include "filesystem/FileSystemLocal.h"

#include <cstring>

#include "framework/String.h"

using namespace FS;

// Gives the renderer C-style access to files, with results in heap blocks that have to go back
// through the matching free function. FS_ReadFile returns the length, or -1 on failure, and with a
// null buffer it only reports the size. FS_GetFileList gathers names from paks and home path into
// a null-terminated array. Exceptions from the home path calls are caught here and do not reach
// the caller.
int FS_ReadFile(const char* path, void** buffer) {
    int handle;
    int length = FS_FOpenFileRead(path, &handle);
    if (length < 0) {
        if (buffer) *buffer = nullptr;
        return -1;
    }
    if (buffer) {
        // Zeroed, so that a file that shrank since it was sized hands out no stale heap bytes.
        char* data = new char[static_cast<size_t>(length) + 1]();
        FS_Read(data, length, handle);
        data[length] = '\0';
        *buffer = data;
    }
    FS_FCloseFile(handle);
    return length;
}

void FS_FreeFile(void* buffer) {
    delete[] static_cast<char*>(buffer);
}

// The extension "/" asks for directories, which are returned without their slash: "shots/" becomes
// "shots". Any other extension, or null, selects files only.
char** FS_GetFileList(const char* dir, const char* extension, int* count) {
    bool wantDirs = extension && strcmp(extension, "/") == 0;
    std::vector<std::string> names;
    auto consider = [&](const std::string& name) {
        if (extension && !Str::EndsWith(name, extension)) return;
        bool isDir = !name.empty() && name.back() == '/';
        if (isDir != wantDirs) return;
        names.push_back(isDir ? name.substr(0, name.size() - 1) : name);
    };
    // Pak names come before home path names, and a name found in both is listed twice.
    for (const std::string& name : PakPath::ListFiles(dir)) consider(name);
    try {
        for (const std::string& name : HomePath::ListFiles(dir, throws)) consider(name);
    } catch (const std::system_error&) {
        // A missing or invalid directory contributes nothing.
    }

    // The extra slot holds the null that FS_FreeFileList stops at.
    char** list = new char*[names.size() + 1];
    for (size_t i = 0; i < names.size(); i++) {
        list[i] = new char[names[i].size() + 1];
        memcpy(list[i], names[i].c_str(), names[i].size() + 1);
    }
    list[names.size()] = nullptr;
    if (count) *count = static_cast<int>(names.size());
    return list;
}

void FS_FreeFileList(char** list) {
    if (!list) return;
    for (char** name = list; *name; name++) delete[] *name;
    delete[] list;
}

bool FS_WriteFile(const char* path, const void* buffer, int length) {
    try {
        // A negative length is written as zero bytes.
        HomePath::WriteFile(path, buffer, length > 0 ? static_cast<size_t>(length) : 0, throws);
    } catch (const std::system_error& e) {
        Log::Notice("Failed to write file '%s': %s", path, e.what());
        return false;
    }
    return true;
}
