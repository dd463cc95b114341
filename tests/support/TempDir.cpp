/*
 * Creates a uniquely named directory in the constructor, reads and writes files relative to it,
 * and deletes the tree in the destructor.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vessar-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void TempDir::WriteFile(const std::string& relative, const std::string& contents) const {
    std::filesystem::path full = std::filesystem::path(path) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << contents;
}

std::string TempDir::ReadFile(const std::string& relative) const {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(std::filesystem::path(path) / relative, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace TestSupport
