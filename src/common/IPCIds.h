// Message ids and the interface version shared by the engine and the modules.
#pragma once

#include <cstdint>

namespace IPC {

// id = major << 16 | minor; major 0 is the module's own call group.
constexpr uint32_t Id(uint16_t major, uint16_t minor) {
    return static_cast<uint32_t>(major) << 16 | minor;
}
constexpr uint16_t Major(uint32_t id) { return static_cast<uint16_t>(id >> 16); }
constexpr uint16_t Minor(uint32_t id) { return static_cast<uint16_t>(id & 0xFFFF); }

constexpr uint32_t ID_REPLY = 0xFFFFFFFF;
constexpr uint32_t ID_EXIT = 0xFFFFFFFE;

// Call groups every module may use besides its own (major numbers).
enum Group : uint16_t {
    GROUP_MODULE = 0,
    GROUP_MISC = 1,
    GROUP_MEMORY = 2,
    GROUP_COMMAND = 3,
    GROUP_CVAR = 4,
    GROUP_LOG = 5,
    GROUP_FILESYSTEM = 6,
    GROUP_COMMAND_BUFFER = 7,
};

} // namespace IPC

namespace VM {

// The handshake a module sends first: this number, this text, then a true flag.
constexpr uint32_t COMPATIBILITY_NUMBER = 4;
constexpr const char* ABI_VERSION = "0.54.0";

} // namespace VM
