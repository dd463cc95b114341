// Messages between a test host and the test module.
#pragma once

#include <string>

#include "common/IPCMessages.h"

namespace TestModule {

// Engine to module: performs one action (below) and answers its result text.
using ActionMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 100), std::string, std::string>, std::string>;
// Module to engine: a plain message the host serves with synchronous sends forbidden.
using PlainMsg = IPC::Message<IPC::Id(0, 5)>;
// Module to engine: the host answers the text it was given.
using EchoCallMsg = IPC::SyncMessage<IPC::Message<IPC::Id(0, 6), std::string>, std::string>;

// Actions, with their argument:
//   echo TEXT                 answers TEXT; length TEXT answers its length
//   crash, hang               aborts, or never answers
//   fds                       the descriptors it holds besides 0, 1, 2 and its connection
//   error TEXT                reports a fatal module error
//   nested NAME               reads cvar NAME twice around a print; answers "v,v"
//   callEngine TEXT           EchoCallMsg, answers the engine's text
//   addCommand / removeCommand NAME; the command prints "testmod ran: " and its line
//   registerCvar NAME         default "1", accepts digits only
//   getCvar NAME, setCvar "NAME VALUE"
//   log TEXT                  a log line with target mask 4
//   plain                     sends PlainMsg, then answers
//   fopen "MODE PATH"         answers "RESULT HANDLE"; fwrite "HANDLE DATA"; fclose HANDLE
//   pakOpen PATH              answers "LENGTH HANDLE"; fread "HANDLE LENGTH" answers "COUNT BYTES"
//   shm SIZE                  answers the size of the object the engine created
//   crashdump SIZE            sends a dump of SIZE bytes
//   cmdbuffer "REGION COUNT"  writes COUNT records (id 0.N, argument int N) through a ring of
//                             REGION bytes, consuming when full and at the end
//   cmdbufferBad KIND         partialLength | hugeLength | writerPastEnd | behindReader
//   rawcall "MAJOR MINOR"     an empty SyncMessage with that id
//   fileList "DIR EXT SIZE"   legacy file list (EXT "-" for none); answers "COUNT BUFFER" with NULs as "|"
//   fsExists, fsDelete PATH; fsMove "DEST SRC"  answer "yes" or "no"
//   fsList DIR, fsTimestamp PATH                 answer the names joined by "|", or "absent"
//   pakLists                  answers the list sizes and each loaded pak's descriptor presence
//   slowExit MS               after the exit message, waits MS milliseconds before returning

} // namespace TestModule
