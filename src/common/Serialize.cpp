/*
 * Closes a Reader's descriptors from fdPos on, leaves earlier ones open and empties the list.
 */
#include "common/Serialize.h"

#include <unistd.h>

namespace IPC {

void Reader::CloseRemainingHandles() {
    for (size_t i = fdPos; i < fds.size(); i++) {
        if (fds[i].fd != -1) close(fds[i].fd);
    }
    fds.clear();
    fdPos = 0;
}

} // namespace IPC
