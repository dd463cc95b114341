// A temporary directory removed with everything in it when the object goes.
#pragma once

#include <string>

namespace TestSupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }
    // Path of a file inside the directory.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // Writes a file below the directory, creating parent folders.
    void WriteFile(const std::string& relative, const std::string& contents) const;
    std::string ReadFile(const std::string& relative) const;

private:
    std::string path;
};

} // namespace TestSupport
