// The call groups every module may use (majors 1 to 7) and the engine's messages to modules
// that are not specific to one module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/IPCMessages.h"

namespace VM {

using IPC::Id;
using IPC::Message;
using IPC::SyncMessage;
using Bytes = std::vector<uint8_t>;

// Handshake, the first message a module sends (no id): compatibility number, ABI version,
// true when the module uses the unreleased ABI changes.

// ---- engine to module ----
constexpr uint32_t MODULE_INIT = Id(0, 0);  // int: the engine's millisecond clock
using VMExecuteCommandMsg = SyncMessage<Message<Id(3, 0), std::string>>;
using VMCompleteCommandMsg = SyncMessage<Message<Id(3, 1), int, std::string, std::string>,
                                         std::vector<std::pair<std::string, std::string>>>;
using VMCvarChangedMsg = SyncMessage<Message<Id(4, 0), std::string, std::string>, bool, std::string>;

// ---- 1: miscellaneous and legacy file handles ----
using ErrorMsg = SyncMessage<Message<Id(1, 0), std::string>>;
using SendConsoleCommandMsg = Message<Id(1, 1), std::string>;
using FSFOpenFileMsg = SyncMessage<Message<Id(1, 2), std::string, bool, int>, int, int>;  // result, handle
using FSPakFOpenFileMsg = SyncMessage<Message<Id(1, 3), std::string>, int, int>;          // length, handle
using FSReadMsg = SyncMessage<Message<Id(1, 4), int, int>, Bytes, int>;
using FSWriteMsg = SyncMessage<Message<Id(1, 5), int, Bytes>, int>;
using FSSeekMsg = SyncMessage<Message<Id(1, 6), int, int, int>, int>;
using FSTellMsg = SyncMessage<Message<Id(1, 7), int>, int>;
using FSFileLengthMsg = SyncMessage<Message<Id(1, 8), int>, int>;
using FSFCloseFileMsg = Message<Id(1, 9), int>;
using FSGetFileListMsg = SyncMessage<Message<Id(1, 10), std::string, std::string, int>, int, Bytes>;
using FSGetFileListRecursiveMsg = SyncMessage<Message<Id(1, 11), std::string, std::string, int>, int, Bytes>;
using FSFindPakMsg = SyncMessage<Message<Id(1, 12), std::string>, bool>;
using FSLoadPakMsg = SyncMessage<Message<Id(1, 13), std::string, std::string>, bool>;

// ---- 2: shared memory and crash dumps ----
using CreateSharedMemoryMsg = SyncMessage<Message<Id(2, 0), uint32_t>, IPC::FileDesc>;
using CrashDumpMsg = SyncMessage<Message<Id(2, 1), Bytes>>;

// ---- 3: commands ----
using AddCommandMsg = Message<Id(3, 0), std::string, std::string>;
using RemoveCommandMsg = Message<Id(3, 1), std::string>;
using EnvPrintMsg = Message<Id(3, 2), std::string>;
using EnvExecuteAfterMsg = Message<Id(3, 3), std::string, bool>;

// ---- 4: cvars ----
using RegisterCvarMsg = SyncMessage<Message<Id(4, 0), std::string, std::string, int, std::string>>;
using GetCvarMsg = SyncMessage<Message<Id(4, 1), std::string>, std::string>;
using SetCvarMsg = SyncMessage<Message<Id(4, 2), std::string, std::string>>;
using AddCvarFlagsMsg = SyncMessage<Message<Id(4, 3), std::string, int>, bool>;

// ---- 5: log ----
using DispatchLogEventMsg = Message<Id(5, 0), std::string, int>;  // line, target mask

// ---- 6: file system ----
// name, version, checksum, type (0 archive, 1 directory), absolute path
using PakInfoRecord = std::tuple<std::string, std::string, std::optional<uint32_t>, uint32_t, std::string>;
// the five above, real checksum, timestamp in seconds, archive descriptor, path prefix
using LoadedPakRecord = std::tuple<std::string, std::string, std::optional<uint32_t>, uint32_t, std::string,
                                   std::optional<uint32_t>, int64_t, std::optional<IPC::FileDesc>, std::string>;
// path, pak number in the loaded list, entry position
using FileMapRecord = std::tuple<std::string, uint32_t, uint64_t>;
using FSPakListsMsg = SyncMessage<Message<Id(6, 0)>, std::string, std::string, std::vector<PakInfoRecord>,
                                  std::vector<LoadedPakRecord>, std::vector<FileMapRecord>>;
using FSHomePathFileExistsMsg = SyncMessage<Message<Id(6, 1), std::string>, bool>;
using FSHomePathTimestampMsg = SyncMessage<Message<Id(6, 2), std::string>, std::optional<int64_t>>;
using FSHomePathMoveFileMsg = SyncMessage<Message<Id(6, 3), std::string, std::string>, bool>;  // destination, source
using FSHomePathDeleteFileMsg = SyncMessage<Message<Id(6, 4), std::string>, bool>;
using FSHomePathListFilesMsg = SyncMessage<Message<Id(6, 5), std::string>, std::optional<std::vector<std::string>>>;
using FSHomePathListFilesRecursiveMsg = SyncMessage<Message<Id(6, 6), std::string>, std::optional<std::vector<std::string>>>;
using FSPakPathTimestampMsg = SyncMessage<Message<Id(6, 7), uint32_t, std::string>, std::optional<int64_t>>;
using FSPakPathLoadPakMsg = SyncMessage<Message<Id(6, 8), uint32_t, std::optional<uint32_t>, std::string, bool>>;

// ---- 7: command buffer ----
using CommandBufferLocateMsg = SyncMessage<Message<Id(7, 0), IPC::FileDesc>>;
using CommandBufferConsumeMsg = SyncMessage<Message<Id(7, 1)>>;

} // namespace VM
