// The rcon and srcon requests under a fixed password, with the command runner replaced by a recorder.
//
// Input: a selector byte, then the bytes. Selector modulo 4: 0, the bytes are the request line itself;
// 1 and 2, they are a ciphertext sent Base64-encoded in PLAIN or CHALLENGE mode; 3, they are a plaintext
// encrypted under the right key, so the command parse sees arbitrary decrypted text. Bit 2 picks the
// challenge mode for 3.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "framework/Crypto.h"
#include "server/ServerLocal.h"

namespace {

constexpr const char PASSWORD[] = "fuzz-secret";

// Set for encrypted requests: what they decrypt to must look like a command line before it runs.
bool encrypted = false;

void Recorder(const std::string& command, Cmd::Environment& env) {
    if (encrypted) {
        for (unsigned char c : command) FuzzSupport::Check((c >= 0x20 && c != 0x7f) || c == '\t' || c == '\r' || c == '\n');
    }
    FuzzSupport::Check(!command.empty());
    env.Print(command);
}

std::string Base64(const Crypto::Data& bytes) {
    Crypto::Data text = Crypto::EncodeBase64(bytes);
    return std::string(text.begin(), text.end());
}

netAddress_t Requester() {
    netAddress_t address{};
    address.type = NA_LOOPBACK;
    return address;
}

void DrainReplies() {
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    netAddress_t from;
    MSG_Init(&msg, buffer);
    while (NET_GetLoopPacket(NS_CLIENT, &from, &msg)) MSG_Init(&msg, buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const bool started = [] {
        Cvar::SetValue("net_enabled", "0");
        Cvar::SetValue("rcon.server.password", PASSWORD);
        SV_SetRconRunner(Recorder);
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    static int64_t now = 0;
    now += 1000;

    uint8_t selector = data[0];
    encrypted = (selector & 3) != 0;
    Crypto::Data bytes(data + 1, data + size);
    std::string line;
    switch (selector & 3) {
    case 0:
        line.assign(bytes.begin(), bytes.end());
        break;
    case 1:
        line = "srcon PLAIN " + Base64(bytes);
        break;
    case 2:
        line = "srcon CHALLENGE " + Base64(bytes);
        break;
    default: {
        Crypto::Data key = Crypto::DigestSHA256(Crypto::Data(PASSWORD, PASSWORD + sizeof(PASSWORD) - 1));
        Crypto::Data cipher;
        FuzzSupport::Check(Crypto::EncryptAES256(bytes, key, cipher));
        line = std::string(selector & 4 ? "srcon CHALLENGE " : "srcon PLAIN ") + Base64(cipher);
        break;
    }
    }
    try {
        SV_RemoteCommand(Requester(), Cmd::Args(line), now);
        SV_RconInfo(Requester());
    } catch (const Sys::DropErr&) {
    }
    DrainReplies();
    return 0;
}
