// Error codes of the file system: the "filesystem" and "unzip" categories and the reporting helpers.
#include "filesystem/FileSystemLocal.h"

#include <cerrno>

namespace FS {

// Turns failures into std::error_code values, or into exceptions when the caller passes the
// sentinel object throws. IsThrows recognises that object by its address, so the setters test for
// it first and then either throw or assign, and its own value stays untouched. The setters without
// a path end in SetError, while the overload with a path throws filesystem_exception so that the
// path reaches the message.
std::error_code throws;

namespace {

class filesystem_category_impl : public std::error_category {
public:
    const char* name() const noexcept override { return "filesystem"; }
    std::string message(int code) const override {
        switch (static_cast<filesystem_error>(code)) {
        case filesystem_error::invalid_filename: return "Filename contains invalid characters";
        case filesystem_error::no_such_file: return "No such file";
        case filesystem_error::no_such_directory: return "No such directory";
        case filesystem_error::wrong_pak_checksum: return "Pak checksum incorrect";
        case filesystem_error::missing_dependency: return "Missing dependency";
        case filesystem_error::io_error: return "I/O error";
        }
        return "Unknown error";
    }
};

class minizip_category_impl : public std::error_category {
public:
    const char* name() const noexcept override { return "unzip"; }
    std::string message(int code) const override {
        switch (code) {
        case 0: return "Success";
        case -1: return "I/O error";
        case -100: return "End of list of file";
        case -102: return "Invalid parameter";
        case -103: return "Bad zip file";
        case -104: return "Internal error";
        case -105: return "CRC error";
        default: return "Unknown error";
        }
    }
};

} // namespace

// Error categories are compared by address, so the codes must all refer to this one instance.
// Being local, it is built on first use, whatever the order of static initialization.
const std::error_category& filesystem_category() {
    static filesystem_category_impl instance;
    return instance;
}

const std::error_category& minizip_category() {
    static minizip_category_impl instance;
    return instance;
}

filesystem_exception::filesystem_exception(filesystem_error error, std::string path)
    : std::system_error(static_cast<int>(error), filesystem_category()), filePath(std::move(path)) {
    // The base class already holds the code here, so message() works: no_such_file with path
    // "a.cfg" gives "No such file [a.cfg]".
    text = Str::Sprintf("%s [%s]", code().message(), filePath);
}

void ClearError(std::error_code& err) {
    if (!IsThrows(err)) err = std::error_code(0, std::system_category());
}

void SetError(std::error_code& err, int code, const std::error_category& category) {
    if (IsThrows(err)) throw std::system_error(code, category);
    err = std::error_code(code, category);
}

void SetErrnoError(std::error_code& err, int errnoValue) {
    SetError(err, errnoValue, std::generic_category());
}

void SetFilesystemError(std::error_code& err, filesystem_error code, std::string_view path) {
    if (IsThrows(err)) throw filesystem_exception(code, std::string(path));
    err = std::error_code(static_cast<int>(code), filesystem_category());
}

void SetFilesystemError(std::error_code& err, filesystem_error code) {
    SetError(err, static_cast<int>(code), filesystem_category());
}

// A minizip result of -1 is an I/O error of the positioned reads; errno tells which.
void SetMinizipError(std::error_code& err, int result) {
    // A stored code of 0 would test as success, so EIO stands in when errno is 0. errno must still
    // be that of the failed call. Other results keep their number: -103 becomes "Bad zip file" of
    // the unzip category.
    if (result == -1) SetErrnoError(err, errno ? errno : EIO);
    else SetError(err, result, minizip_category());
}

} // namespace FS
