// The remote console: "rcon" with the password in clear, "srcon" with an AES-256 command, and "rconinfo".
#include <algorithm>
#include <climits>
#include <cstdint>
#include <strings.h>

#include "framework/CommandSystem.h"
#include "framework/Crypto.h"
#include "framework/Log.h"
#include "net/RconMessage.h"
#include "server/ServerLocal.h"

namespace {

constexpr const char INVALID_COMMAND[] = "Invalid command";
constexpr const char PASSWORD_NOT_SET[] = "rcon.server.password not set";
constexpr const char INVALID_BASE64[] = "Invalid Base64 string";
constexpr const char DECRYPTION_ERROR[] = "Error during decryption";
constexpr const char WEAK_SECURITY[] = "Weak security";
constexpr const char NO_SERVER_PASSWORD[] = "No rcon.server.password set on the server.";
constexpr const char BAD_PASSWORD[] = "Bad password";
constexpr const char MISMATCHED_CHALLENGE[] = "Mismatched challenge";
constexpr const char ACCEPTED_NOTICE[] = "Rcon from %s:\n%s";
constexpr const char REFUSED_NOTICE[] = "Bad rcon from %s:\n%s\n%s";
constexpr const char ERROR_REPLY[] = "error\n%s";
constexpr const char PRINT_REPLY[] = "%s\n%s";
constexpr const char INFO_REPLY[] = "rconInfoResponse\n%s\n";
constexpr const char PRINT_PREFIX[] = "print";
constexpr const char MASK[] = "********";
constexpr const char PASSWORD_SUFFIX[] = "password";
constexpr const char* SET_COMMANDS[] = {"set", "seta", "sets", "setu"};

constexpr int64_t SILENT_MSEC = 180;
constexpr int64_t REPLY_MSEC = 600;
constexpr int MAX_DATAGRAM_TEXT = 32767;

Cvar::Cvar<std::string> rconPassword("rcon.server.password", "Password used to protect the remote console", 0, "");
Cvar::Range<Cvar::Cvar<int>> rconSecure("rcon.server.secure",
                                        "How secure the Rcon protocol should be: 0: Allow unencrypted rcon, 1: Require encryption, "
                                        "2: Require encryption and challenge check",
                                        0, 0, 0, 2);

// Shared by every sender: the time of the previous request, far enough back that the first one is heard.
int64_t lastRconTime = INT64_MIN / 2;

// Collects what a remote command prints and sends it back in "print" datagrams of whole lines.
// One object for the process: follow-up text a command queued through it may outlive the request
// (a command that drops), and then prints to the log instead of to a peer that is gone.
class RconEnvironment : public Cmd::DefaultEnvironment {
public:
    void Begin(const netAddress_t& to) {
        peer = to;
        collected.clear();
        active = true;
    }
    // Sends what is left.
    void Finish() {
        if (active && !collected.empty()) Flush();
        Deactivate();
    }
    void Deactivate() {
        active = false;
        collected.clear();
    }

    void Print(Str::StringRef text) override {
        if (!active) {
            Cmd::DefaultEnvironment::Print(text);
            return;
        }
        // A text longer than one datagram is sent in pieces of whole lines.
        if (static_cast<int>(text.size()) >= LIMIT) {
            size_t start = 0;
            while (start < text.size()) {
                size_t length = std::min(text.size() - start, static_cast<size_t>(LIMIT - 1));
                size_t cut = text.rfind('\n', start + length - 1);
                if (start + length < text.size() && cut != std::string::npos && cut >= start) length = cut - start;
                Append(Str::StringRef(text.data() + start, length));
                start += length;
                if (start < text.size() && text[start] == '\n') start++;
            }
            return;
        }
        Append(text);
    }

private:
    static constexpr int LIMIT = MAX_DATAGRAM_TEXT - static_cast<int>(sizeof(PRINT_PREFIX) - 1);

    void Append(Str::StringRef text) {
        if (!collected.empty() && static_cast<int>(collected.size() + text.size()) >= LIMIT) Flush();
        collected.append(text.data(), text.size());
        collected += '\n';
    }
    void Flush() {
        NET_OutOfBandPrint(NS_SERVER, peer, PRINT_REPLY, PRINT_PREFIX, collected);
        collected.clear();
    }

    netAddress_t peer{};
    std::string collected;
    bool active = false;
};

RconEnvironment& Environment() {
    static RconEnvironment environment;
    return environment;
}

void RunCommand(const std::string& command, Cmd::Environment& env) {
    Cmd::ExecuteCommand(command, true, &env);
    // Commands the first one queued through the environment print to it too.
    Cmd::ExecuteCommandBuffer();
}

RconRunner runner = RunCommand;

bool EndsWithPassword(const std::string& name) {
    size_t n = sizeof(PASSWORD_SUFFIX) - 1;
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, PASSWORD_SUFFIX) == 0;
}

bool IsSetCommand(const std::string& name) {
    for (const char* set : SET_COMMANDS) {
        if (!strcasecmp(name.c_str(), set)) return true;
    }
    return false;
}

// The first argument that holds a secret, or 0 when the command sets no password cvar.
int SecretStart(const Cmd::Args& args) {
    if (args.Argc() >= 3 && IsSetCommand(args.Argv(0)) && EndsWithPassword(args.Argv(1))) return 2;
    if (args.Argc() >= 2 && EndsWithPassword(args.Argv(0))) return 1;
    return 0;
}

// Plaintext that is no command line (a NUL or another control byte) is what a wrong key gives.
bool PlausibleText(const Crypto::Data& text) {
    for (uint8_t c : text) {
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
        if (c == 0x7f) return false;
    }
    return true;
}

RconMessage DecodeSecure(const netAddress_t& from, const Cmd::Args& args, const std::string& password) {
    const std::string& text = args.Argv(2);
    Crypto::Data cipher;
    if (!Crypto::DecodeBase64(Crypto::Data(text.begin(), text.end()), cipher)) return RconMessage(INVALID_BASE64);
    Crypto::Data key = Crypto::DigestSHA256(Crypto::Data(password.begin(), password.end()));
    Crypto::Data plain;
    if (!Crypto::DecryptAES256(cipher, key, plain) || !PlausibleText(plain)) return RconMessage(DECRYPTION_ERROR);
    std::string plaintext(plain.begin(), plain.end());

    const std::string& mode = args.Argv(1);
    if (mode == "CHALLENGE") {
        size_t wordEnd = plaintext.find_first_of(" \t\r\n");
        std::string challenge = plaintext.substr(0, wordEnd);
        size_t commandStart = wordEnd == std::string::npos ? plaintext.size() : plaintext.find_first_not_of(" \t\r\n", wordEnd);
        if (commandStart == std::string::npos) commandStart = plaintext.size();
        size_t lineEnd = plaintext.find('\n', commandStart);
        std::string command = plaintext.substr(commandStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - commandStart);
        return RconMessage(from, command, RconMessage::ENCRYPTED_CHALLENGE, password, challenge);
    }
    if (mode == "PLAIN") return RconMessage(from, plaintext, RconMessage::ENCRYPTED_PLAIN, password, "");
    return RconMessage(from, plaintext, RconMessage::INVALID, password, "");
}

RconMessage BuildRequest(const netAddress_t& from, const Cmd::Args& args) {
    if (args.Argc() < 3) return RconMessage(INVALID_COMMAND);
    std::string password = rconPassword.Get();
    if (password.empty()) return RconMessage(PASSWORD_NOT_SET);
    if (args.Argv(0) == "rcon") return RconMessage(from, args.JoinQuoted(2), RconMessage::PLAIN, args.Argv(1), "");
    return DecodeSecure(from, args, password);
}

// The reason a request is refused, or empty when it is accepted.
std::string Refusal(const RconMessage& request, const netAddress_t& from) {
    if (!request.error.empty()) return request.error;
    std::string reason;
    if (!request.Error(&reason)) return reason;
    if (request.secure < rconSecure.Get()) return WEAK_SECURITY;
    std::string password = rconPassword.Get();
    if (password.empty()) return NO_SERVER_PASSWORD;
    if (request.password != password) return BAD_PASSWORD;
    if (request.secure == RconMessage::ENCRYPTED_CHALLENGE &&
        !SV_Challenges().Match(from, request.challenge, ChallengeManager::Clock::now()))
        return MISMATCHED_CHALLENGE;
    return "";
}

} // namespace

void SV_SetRconRunner(RconRunner run) {
    runner = run ? run : RunCommand;
}

void SV_ResetRconClock() {
    lastRconTime = INT64_MIN / 2;
}

std::string SV_MaskRconSecrets(const std::string& text) {
    std::string out;
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end) {
        const char* next = Cmd::SplitCommandText(begin, end);
        const char* pieceEnd = next != end ? next - 1 : end;
        Cmd::Args args(Str::StringRef(begin, pieceEnd - begin));
        int secret = SecretStart(args);
        if (secret) {
            std::vector<std::string> words = args.ArgVector();
            for (size_t i = secret; i < words.size(); i++) words[i] = MASK;
            out += Cmd::Args(std::move(words)).JoinQuoted();
            out.append(pieceEnd, next);
        } else {
            out.append(begin, next);
        }
        begin = next;
    }
    return out;
}

void SV_RemoteCommand(const netAddress_t& from, const Cmd::Args& args, int64_t now) {
    int64_t previous = lastRconTime;
    lastRconTime = now;
    if (now - previous < SILENT_MSEC) return;

    RconMessage request = BuildRequest(from, args);
    std::string reason = Refusal(request, from);
    if (!reason.empty()) {
        if (now - previous < REPLY_MSEC) return;
        Net::serverNetLog.Notice(REFUSED_NOTICE, Net::AddressToString(from, true), reason, SV_MaskRconSecrets(args.Join(2)));
        if (sv_private.Get() < ServerPrivate::NO_STATUS) NET_OutOfBandPrint(NS_SERVER, from, ERROR_REPLY, reason);
        return;
    }

    Net::serverNetLog.Notice(ACCEPTED_NOTICE, Net::AddressToString(from, true), SV_MaskRconSecrets(request.command));
    RconEnvironment& env = Environment();
    env.Begin(from);
    // A command that drops leaves nothing for the next request's peer.
    struct EndRequest {
        RconEnvironment& env;
        ~EndRequest() { env.Deactivate(); }
    } end{env};
    runner(request.command, env);
    env.Finish();
}

void SV_RconInfo(const netAddress_t& from) {
    if (sv_private.Get() >= ServerPrivate::NO_STATUS) return;
    // The keys go in this order, so the string is built by hand rather than sorted.
    std::string info = Str::Sprintf("\\challenge\\%d\\encryption\\AES256\\key\\SHA256\\secure\\%d\\timeout\\%d",
                                    rconSecure.Get() == 2 ? 1 : 0, rconSecure.Get(), sv_challengeTimeout.Get());
    NET_OutOfBandPrint(NS_SERVER, from, INFO_REPLY, info);
}
