/*
 * Turns errno values into text with the GNU strerror_r, whose returned pointer need not be buffer.
 */
#include "common/IPCError.h"

#include <cstring>

namespace IPC {

std::string ErrnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof(buffer));
}

} // namespace IPC
