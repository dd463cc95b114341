// A scripted game client for the server's tests: it asks for a challenge, connects, keeps a client channel,
// mirrors configstrings, entities and its player state, sends commands and moves, and prints one line per event.
//
// usage: scripted_client --server HOST:PORT [--name N] [--qport Q] [--password P] [--moves forward|pace|none]
//        [--frames F] [--say TEXT] [--say-count N] [--count N] [--protocol V] [--no-challenge] [--reuse-challenge]
//        [--rate R] [--bind LOCAL_ADDRESS] [--silent-after F] [--no-ack] [--quiet]
//        [--download NAME [--dl-silent] [--dl-out-of-order] [--www ack|done|fail|chkfail]]
//
// --silent-after stops sending after F frames (the client still listens); --no-ack never acknowledges server
// commands; --quiet prints no snapshot or entity lines (many clients at once would spend their time printing). --download asks for a pak once the game state is in and prints "download NAME BYTES SHA256"
// (then "download took MS resent N": from the first block, and the blocks that came more than once),
// "redirect URL SIZE BASELEN" or "abort TEXT"; --dl-silent never acknowledges and prints "block N at MS" per
// block received; --dl-out-of-order acknowledges block 3 when block 2 is due; --www answers a redirect with
// "wwwdl ack" and then the given outcome, and after "fail" or "chkfail" asks for the file once more.
//
// Outgoing channel datagrams are single messages (client messages stay far below the fragment size), so the
// client writes their 6-byte header itself; incoming ones go through the engine's channel code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/GameModuleLayout.h"
#include "framework/Crypto.h"
#include "framework/InfoString.h"
#include "framework/LegacyCommands.h"
#include "net/Network.h"
#include "net/huffman.h"
#include "net/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Length of one client frame. The main loop polls for at most half of it, and the time limit
// allows twice this per frame: 60 frames give 5000 + 60 * 16 * 2 = 6920 ms.
constexpr int FRAME_MSEC = 16;

// The command line's settings, shared by all clients of the run. A negative qport or silentAfter
// means the option is unset, and an empty say, download, password or www turns that behaviour off.
struct Options {
    std::string server;
    std::string name = "Tester";
    int qport = -1;
    std::string password;
    std::string moves = "none";
    int frames = 60;
    std::string say;
    int count = 1;
    int protocol = PROTOCOL_VERSION;
    bool noChallenge = false;
    bool reuseChallenge = false;
    int rate = 25000;
    std::string bind = "127.0.0.1";
    int sayCount = 1;
    int silentAfter = -1;
    bool noAck = false;
    std::string download;
    bool dlSilent = false;
    bool dlOutOfOrder = false;
    std::string www;
    bool quiet = false;
};

// The client's side of one download: blocks in order, or a redirect.
struct DownloadState {
    bool requested = false;
    // The block number to take next. It is a plain count that does not wrap, while the number in a
    // message has only 16 bits, so Download narrows it before comparing.
    int expected = 0;
    int size = 0;
    std::string data;
    bool redirected = false;
    // Limits the repeat after "fail" or "chkfail" to one. The second redirect then finishes the
    // run.
    bool retried = false;
    // Set when the file is asked for again. Redirects are ignored until GameState clears it, so a
    // late repeat of the old redirect is not taken for the answer to the new request.
    bool awaitGamestate = false;
    bool skipped = false;
    bool haveFirstBlock = false;
    Clock::time_point firstBlock;
    int resent = 0;
};

// Writes two lowercase digits per byte, high half first: the byte 0xa5 becomes "a5".
std::string Hex(const Crypto::Data& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One snapshot after its delta has been applied, so it holds the full state and can serve as the
// base of a later one. The message number shows whether a ring slot still holds the wanted
// snapshot or another one.
struct SnapFrame {
    bool valid = false;
    int messageNum = 0;
    int serverTime = 0;
    playerState_t ps = {};
    std::map<int, entityState_t> entities;
};

// Moves forward only. Connectionless answers count just in the state that waits for them, channel
// messages are read only in CONNECTED, and DONE ends the client's part in the run.
enum class State { CHALLENGING, CONNECTING, CONNECTED, DONE };

// One simulated player with its own socket. Receive handles one incoming datagram and updates the
// mirrored state, and Frame queues commands and sends one packet built from that state. Both run
// on the main loop's thread, so nothing is locked.
class Client {
public:
    Client(const Options& options, int index, const sockaddr_in& server)
        : options(options), index(index), server(server) {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, options.bind.c_str(), &local.sin_addr);
        bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        // Each client needs its own qport. With --qport 100 the client at index 2 gets 102;
        // without it the process id plus a step per index is cut to 16 bits.
        qport = options.qport >= 0 ? options.qport + index : (getpid() + index * 7919) & 0xffff;
        name = options.count > 1 ? options.name + std::to_string(index) : options.name;
        netAddress_t address{};
        address.type = NA_IP;
        std::memcpy(address.ip, &server.sin_addr, 4);
        address.port = server.sin_port;
        // The channel decodes incoming messages and holds both sequence numbers. SendPacket
        // advances the outgoing one itself.
        Netchan_Setup(NS_CLIENT, &chan, address, qport);
    }
    ~Client() { close(sock); }

    int Socket() const { return sock; }
    bool Done() const { return state == State::DONE; }

    // Sends the first packet once, without any resend. If it or its answer is lost, the client
    // stays in its state until the main loop's time limit.
    void Start() {
        if (options.noChallenge) {
            SendConnect("", sock);
            state = State::CONNECTING;
        } else {
            SendText("getchallenge", sock);
        }
    }

    void Receive() {
        uint8_t buffer[MAX_MSGLEN];
        ssize_t got = recv(sock, buffer, sizeof(buffer), 0);
        // Also covers a failed recv, which returns -1. Four bytes are needed for the marker
        // comparison below.
        if (got < 4) return;
        msg_t msg;
        MSG_Init(&msg, buffer);
        msg.cursize = static_cast<int>(got);
        // Four 0xff bytes mark a datagram outside the channel. Its text starts right after them,
        // and it must not reach Netchan_Process.
        if (std::memcmp(buffer, "\xff\xff\xff\xff", 4) == 0) {
            Connectionless(std::string(reinterpret_cast<char*>(buffer) + 4, got - 4));
            return;
        }
        if (state != State::CONNECTED || !Netchan_Process(&chan, &msg)) return;
        ServerMessage(&msg);
    }

    // One client frame: commands and moves once connected; the end after the frame count.
    void Frame() {
        if (state != State::CONNECTED) return;
        // The old count is compared, so --frames 60 gives 60 normal frames and the 61st call
        // disconnects. Finish relies on this too: it raises the count to make the next call the
        // last. SendPacket runs before the state changes and carries the commands still
        // unacknowledged.
        if (framesRun++ >= options.frames) {
            AddCommand("disconnect");
            SendPacket(false);
            state = State::DONE;
            return;
        }
        // Waits for a snapshot, then queues one line per frame, so --say-count 3 spreads over
        // three frames.
        if (!options.say.empty() && haveSnapshot && said < options.sayCount) {
            AddCommand("say " + options.say);
            said++;
        }
        if (!options.download.empty() && haveGamestate && !download.requested) {
            AddCommand("download " + options.download);
            download.requested = true;
        }
        // The count was already raised above: with --silent-after 3, frames 1 to 3 send and frame
        // 4 returns here. Receive is not affected.
        if (options.silentAfter >= 0 && framesRun > options.silentAfter) return;
        // Moves start with the game state: the first one brings the client into the world. A downloading
        // client stays out of it.
        SendPacket(haveGamestate && options.download.empty());
    }

private:
    void Print(const std::string& line) {
        if (options.count > 1) std::printf("client %d: %s\n", index, line.c_str());
        else std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void SendRaw(const void* data, size_t length, int from) {
        sendto(from, data, length, 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
    }

    void SendText(const std::string& text, int from) {
        std::string packet = "\xff\xff\xff\xff" + text;
        SendRaw(packet.data(), packet.size(), from);
    }

    void SendConnect(const std::string& challenge, int from) {
        InfoMap info;
        info["name"] = name;
        info["protocol"] = std::to_string(options.protocol);
        // The second socket's qport differs from the first, since flipping bits with a nonzero
        // mask cannot give the same number back.
        info["qport"] = std::to_string(from == sock ? qport : qport ^ 0x5555);
        info["rate"] = std::to_string(options.rate);
        if (!challenge.empty()) info["challenge"] = challenge;
        if (!options.password.empty()) info["password"] = options.password;
        std::string text = "\xff\xff\xff\xff" "connect " + std::string(Cmd_QuoteString(InfoMapToString(info).c_str()));
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        std::memcpy(buffer, text.data(), text.size());
        msg.cursize = static_cast<int>(text.size());
        // Compression works on the buffer in place and changes the message size, so the send below
        // uses msg.cursize and not the text's length.
        Huffman_CompressMessage(&msg);
        SendRaw(buffer, msg.cursize, from);
    }

    void Connectionless(const std::string& text) {
        if (text.rfind("challengeResponse ", 0) == 0) {
            // A repeated response is ignored here, since the first one already moved the state on
            // and sent the connect.
            if (state != State::CHALLENGING) return;
            // 18 is the length of "challengeResponse " with its space, so the rest is the
            // challenge itself. It is kept for the second connect of --reuse-challenge.
            challenge = text.substr(18);
            Print("challenge " + challenge);
            SendConnect(challenge, sock);
            state = State::CONNECTING;
        } else if (text == "connectResponse") {
            if (state != State::CONNECTING) return;
            Print("connected");
            state = State::CONNECTED;
            if (options.reuseChallenge) {
                // A second socket and qport, so the server cannot take it for this client coming back.
                int second = socket(AF_INET, SOCK_DGRAM, 0);
                // Waits at most two seconds for the answer. The wait blocks the whole process,
                // other clients included. On a timeout recv gives -1, the text stays empty and the
                // line about no reply is printed.
                timeval wait{2, 0};
                setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
                SendConnect(challenge, second);
                char reply[MAX_MSGLEN];
                ssize_t got = recv(second, reply, sizeof(reply), 0);
                close(second);
                std::string text = got > 4 ? std::string(reply + 4, got - 4) : std::string();
                Print(text.rfind("print\n", 0) == 0 ? "refused " + text.substr(6) : "no reply to the second connect");
            }
        } else if (text.rfind("print\n", 0) == 0) {
            // A print text is taken as a refusal in any state and ends the client. The six
            // characters skipped are "print" and its newline.
            Print("refused " + text.substr(6));
            state = State::DONE;
        } else if (text == "disconnect") {
            Print("dropped disconnect");
            state = State::DONE;
        }
    }

    // Only queues: the command travels with the next SendPacket and is repeated until the server
    // acknowledges it. Numbers start at 1, and each has its slot in the ring by remainder, so a
    // command is overwritten once MAX_RELIABLE_COMMANDS newer ones have been added.
    void AddCommand(const std::string& text) {
        commandSequence++;
        commands[commandSequence % MAX_RELIABLE_COMMANDS] = text;
    }

    void ServerCommand(int sequence, const std::string& text) {
        // A command that arrives again has a number already seen and is dropped, so it is printed
        // and acted on once.
        if (sequence <= serverCommandSequence) return;
        serverCommandSequence = sequence;
        // With --no-ack the number seen still advances but the acknowledged one stays, so repeats
        // are filtered while the server keeps being told that nothing new has arrived.
        if (!options.noAck) acknowledgedCommands = sequence;
        Print("command " + text);
        if (text.rfind("disconnect", 0) == 0) {
            // Skips "disconnect" and the space after it, 11 characters: "disconnect kicked" prints
            // "dropped kicked". Without a reason the text is empty.
            Print("dropped " + (text.size() > 11 ? text.substr(11) : std::string()));
            state = State::DONE;
        }
    }

    // Reads one channel message as a run of operations. Operations have no common length field, so
    // each handler must consume exactly its own data; after an unknown one the next start cannot
    // be found and the rest is given up. The loop also stops when a server command has ended the
    // client.
    void ServerMessage(msg_t* msg) {
        msg->oob = false;
        // The last of this client's commands that the server has received. SendPacket repeats
        // those after it.
        reliableAcknowledge = MSG_ReadLong(msg);
        while (state == State::CONNECTED) {
            int op = MSG_ReadByte(msg);
            if (op == svc_EOF || op == -1) return;
            if (op == svc_nop) continue;
            if (op == svc_serverCommand) {
                int sequence = MSG_ReadLong(msg);
                ServerCommand(sequence, MSG_ReadString(msg));
            } else if (op == svc_gamestate) {
                GameState(msg);
            } else if (op == svc_snapshot) {
                Snapshot(msg);
            } else if (op == svc_download) {
                if (!Download(msg)) return;
            } else {
                Print("bad server operation " + std::to_string(op));
                return;
            }
        }
    }

    // Ends the run at the next frame, with a disconnect that carries the commands still to send.
    void Finish() { framesRun = std::max(framesRun, options.frames); }

    // One download operation; false when the rest of the message cannot be read.
    bool Download(msg_t* msg) {
        int block = MSG_ReadShort(msg);
        // Block -1 announces a redirect. All three of its fields are read before any return, so
        // ServerMessage finds the next operation even when the redirect is ignored.
        if (block == -1) {
            std::string url(MSG_ReadString(msg));
            int size = MSG_ReadLong(msg);
            int baseLength = MSG_ReadLong(msg);
            // The server repeats a redirect until it is acknowledged.
            if (download.redirected || download.awaitGamestate) return true;
            download.redirected = true;
            Print("redirect " + url + " " + std::to_string(size) + " " + std::to_string(baseLength));
            if (options.www.empty()) {
                Finish();
                return true;
            }
            AddCommand("wwwdl ack");
            // With "done" both "wwwdl ack" and "wwwdl done" are queued and leave in the same
            // packet. With "ack" the first one is enough.
            if (options.www != "ack") AddCommand("wwwdl " + options.www);
            // On the first failure the file is asked for again and the run goes on. When the
            // repeated request is redirected too, the outcome is sent once more and the run
            // finishes.
            if ((options.www == "fail" || options.www == "chkfail") && !download.retried) {
                download.retried = true;
                download.awaitGamestate = true;
                AddCommand("download " + options.download);
            } else {
                Finish();
            }
            return true;
        }
        // Only block 0 carries the file size. A size of -1 stands for a refusal, with the reason
        // as a string in place of the data.
        if (block == 0) {
            int size = MSG_ReadLong(msg);
            if (size == -1) {
                Print("abort " + std::string(MSG_ReadString(msg)));
                Finish();
                return true;
            }
            download.size = size;
        }
        int count = MSG_ReadShort(msg);
        // Keeps the count within the data array below. A count outside the range leaves the
        // position of the next operation unknown, hence the false.
        if (count < 0 || count > 2048) {
            Print("bad download block size " + std::to_string(count));
            Finish();
            return false;
        }
        uint8_t data[2048];
        // Byte by byte: the bulk reader (MSG_ReadData) decodes some runs of pak bytes wrongly.
        for (int i = 0; i < count; i++) data[i] = static_cast<uint8_t>(MSG_ReadByte(msg));
        // Returns before any "nextdl" is queued, so the printed times show when the server sends
        // blocks to a client that never answers. They count from the first block, which prints 0
        // or close to it.
        if (options.dlSilent) {
            if (!download.haveFirstBlock) download.firstBlock = Clock::now();
            download.haveFirstBlock = true;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - download.firstBlock).count();
            Print("block " + std::to_string(block) + " at " + std::to_string(ms));
            return true;
        }
        if (!download.haveFirstBlock) download.firstBlock = Clock::now();
        download.haveFirstBlock = true;
        // Block numbers travel as 16 bits; anything but the next one is a resend already taken.
        if (block != static_cast<int16_t>(download.expected)) {
            download.resent++;
            return true;
        }
        // Done once, when block 2 is first due: 3 is acknowledged and the data is thrown away.
        // Since expected stays at 2, a later copy of block 2 is taken in the normal way.
        if (options.dlOutOfOrder && download.expected == 2 && !download.skipped) {
            download.skipped = true;
            AddCommand("nextdl 3");
            return true;
        }
        // Acknowledges the block just accepted, so it must come before the increment.
        AddCommand("nextdl " + std::to_string(download.expected));
        download.expected++;
        // A block without data marks the end of the file. It was acknowledged above like the
        // others, and Finish lets that acknowledgement leave with the disconnect.
        if (count > 0) {
            download.data.append(reinterpret_cast<const char*>(data), count);
            return true;
        }
        Crypto::Data bytes(download.data.begin(), download.data.end());
        Print("download " + options.download + " " + std::to_string(download.data.size()) + " " + Hex(Crypto::DigestSHA256(bytes)));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - download.firstBlock).count();
        Print("download took " + std::to_string(took) + " resent " + std::to_string(download.resent));
        Finish();
        return true;
    }

    // Replaces the mirrored state as a whole. Configstrings and baselines from before are cleared
    // first, so entries the new state does not mention cannot linger.
    void GameState(msg_t* msg) {
        // Commands up to this number count as received, so ServerCommand drops them if they still
        // arrive.
        serverCommandSequence = MSG_ReadLong(msg);
        acknowledgedCommands = serverCommandSequence;
        download.awaitGamestate = false;
        // Lets Download treat the next redirect as a new one, which the retry after a failed
        // download depends on.
        download.redirected = false;
        configstrings.clear();
        baselines.clear();
        while (true) {
            int op = MSG_ReadByte(msg);
            if (op == svc_EOF || op == -1) break;
            if (op == svc_configstring) {
                int index = MSG_ReadShort(msg);
                configstrings[index] = MSG_ReadBigString(msg);
            } else if (op == svc_baseline) {
                int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
                entityState_t zero{};
                // Baselines are coded against an all-zero state. Snapshot uses them as the base
                // for entities that its previous frame did not hold.
                MSG_ReadDeltaEntity(msg, &zero, &baselines[number], number);
            } else {
                Print("bad game state operation " + std::to_string(op));
                return;
            }
        }
        clientNum = MSG_ReadLong(msg);
        // Sent back in the header of each later packet, so it must be taken from the newest
        // systeminfo string.
        serverId = atoi(Info_ValueForKey(configstrings[CS_SYSTEMINFO].c_str(), "sv_serverid"));
        // Old snapshots must not serve as a base across a new game state. With none valid,
        // SendPacket asks for a full snapshot through clc_moveNoDelta until one has arrived.
        for (SnapFrame& frame : frames) frame.valid = false;
        haveSnapshot = false;
        haveGamestate = true;
        Print("gamestate CS " + std::to_string(configstrings.size()) + " BASELINES " + std::to_string(baselines.size()) + " CLIENT " +
              std::to_string(clientNum));
    }

    void Snapshot(msg_t* msg) {
        SnapFrame frame;
        // A snapshot has no number of its own and is identified by the channel message that
        // carried it. The server's delta distance and the client's acknowledgement both count in
        // these numbers.
        frame.messageNum = chan.incomingSequence;
        frame.serverTime = MSG_ReadLong(msg);
        int deltaNum = MSG_ReadByte(msg);
        int flags = MSG_ReadByte(msg);
        int areabytes = MSG_ReadByte(msg);
        uint8_t areabits[32];
        // Must precede the read below, because areabits has room for 32 bytes.
        if (areabytes < 0 || areabytes > 32) {
            Print("bad area byte count");
            return;
        }
        MSG_ReadData(msg, areabits, areabytes);
        const SnapFrame* old = nullptr;
        if (deltaNum) {
            // The base is given as a distance back: message 100 with deltaNum 3 builds on message
            // 97. The slot may since have gone to another message, so its stored number is
            // compared as well.
            const SnapFrame& candidate = frames[(frame.messageNum - deltaNum) & PACKET_MASK];
            if (candidate.valid && candidate.messageNum == frame.messageNum - deltaNum) old = &candidate;
        }
        MSG_ReadDeltaPlayerstate(msg, old ? &old->ps : nullptr, &frame.ps);
        MSG_ReadShort(msg);
        // The message lists only changes, so entities it does not mention carry over from the
        // base.
        if (old) frame.entities = old->entities;
        while (true) {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            // The highest entity number is reserved as the end of the list. The position check
            // stops the loop when a message runs out before that mark.
            if (number == MAX_GENTITIES - 1 || msg->readcount > msg->cursize) break;
            auto previous = frame.entities.find(number);
            // An entity already in the frame is coded against its previous state, a new one
            // against its baseline. The lookup adds an empty baseline when the game state had none
            // for this number.
            const entityState_t* from = previous != frame.entities.end() ? &previous->second : &baselines[number];
            entityState_t to;
            MSG_ReadDeltaEntity(msg, from, &to, number);
            // The decoded state reports a removal by carrying the reserved number instead of the
            // entity's own.
            if (to.number == MAX_GENTITIES - 1) {
                frame.entities.erase(number);
                Print("removed " + std::to_string(number));
            } else {
                frame.entities[number] = to;
            }
        }
        // Returns only after the whole snapshot was read, so operations behind it in the message
        // can still be decoded. The frame is not stored, so later snapshots cannot build on it.
        if (deltaNum && !old) return;  // its base is gone; wait for the next one
        frame.valid = true;
        frames[frame.messageNum & PACKET_MASK] = frame;
        haveSnapshot = true;
        // SendPacket adds the real time passed since this moment to estimate the server's current
        // time.
        lastSnapshotTime = frame.serverTime;
        lastSnapshotAt = Clock::now();
        if (options.quiet) return;
        Game::PlayerState ps;
        // The network code treats the player state as raw bytes described by the field table set
        // in main. Copying them into the module's struct gives access to the named fields.
        std::memcpy(&ps, frame.ps.bytes, sizeof(ps));
        char line[256];
        std::snprintf(line, sizeof(line), "snapshot %d %d %d origin %.1f %.1f %.1f entities %zu", frame.serverTime, deltaNum, flags,
                      ps.origin[0], ps.origin[1], ps.origin[2], frame.entities.size());
        Print(line);
        for (const auto& [number, ent] : frame.entities) {
            std::snprintf(line, sizeof(line), "entity %d origin %.1f %.1f %.1f", number, ent.pos.trBase[0], ent.pos.trBase[1],
                          ent.pos.trBase[2]);
            Print(line);
        }
    }

    // Writes a command in the bit layout the server reads, so widths and order must not change. A
    // time less than 256 ms after the base takes a 1 bit and 8 bits; otherwise a 0 bit and the
    // full 32 follow. From base 0, time 100 is short and time 5000 is full. A time before the base
    // wraps to a huge unsigned difference and takes the full form.
    void WriteUsercmd(msg_t* msg, const usercmd_t& from, const usercmd_t& to) {
        unsigned diff = static_cast<unsigned>(to.serverTime - from.serverTime);
        if (diff < 256) {
            MSG_WriteBits(msg, 1, 1);
            MSG_WriteBits(msg, static_cast<int>(diff), 8);
        } else {
            MSG_WriteBits(msg, 0, 1);
            MSG_WriteBits(msg, to.serverTime, 32);
        }
        usercmd_t a = from, b = to;
        // The time is already written, so it is blanked in both copies and only the other fields
        // decide whether one 0 bit is enough.
        a.serverTime = b.serverTime = 0;
        if (std::memcmp(&a, &b, sizeof(a)) == 0) {
            MSG_WriteBits(msg, 0, 1);
            return;
        }
        MSG_WriteBits(msg, 1, 1);
        for (int i = 0; i < 3; i++) MSG_WriteDelta(msg, from.angles[i], to.angles[i], 16);
        // The casts keep negative moves within 8 bits: -127 goes out as 129.
        MSG_WriteDelta(msg, uint8_t(from.forwardmove), uint8_t(to.forwardmove), 8);
        MSG_WriteDelta(msg, uint8_t(from.rightmove), uint8_t(to.rightmove), 8);
        MSG_WriteDelta(msg, uint8_t(from.upmove), uint8_t(to.upmove), 8);
        MSG_WriteDelta(msg, from.buttons[0], to.buttons[0], 8);
        MSG_WriteDelta(msg, from.buttons[1], to.buttons[1], 8);
        MSG_WriteDelta(msg, from.cgameValue0, to.cgameValue0, 8);
        MSG_WriteDelta(msg, from.cgameValue1, to.cgameValue1, 8);
        MSG_WriteDelta(msg, from.doubleTap, to.doubleTap, 3);
    }

    // Builds a whole client packet: header, acknowledgements, unacknowledged commands, then at
    // most one move. The first two fields are written in out-of-band mode, the rest through the
    // bit coder, so the mode switch must stay between them.
    void SendPacket(bool withMove) {
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_Init(&msg, buffer);
        // The channel header: sequence and qport, written as the channel would for an unfragmented message.
        msg.oob = true;
        MSG_WriteLong(&msg, chan.outgoingSequence++);
        MSG_WriteShort(&msg, qport);
        msg.oob = false;
        MSG_WriteLong(&msg, serverId);
        // Names the newest message received. With clc_move, this is the snapshot the server may
        // use as the base for the next one.
        MSG_WriteLong(&msg, chan.incomingSequence);
        MSG_WriteLong(&msg, acknowledgedCommands);
        // Repeats each command the server has not confirmed, oldest first. With 4 acknowledged and
        // 6 queued, this packet carries 5 and 6.
        for (int i = reliableAcknowledge + 1; i <= commandSequence; i++) {
            MSG_WriteByte(&msg, clc_clientCommand);
            MSG_WriteLong(&msg, i);
            MSG_WriteString(&msg, commands[i % MAX_RELIABLE_COMMANDS].c_str());
        }
        if (withMove) {
            usercmd_t cmd{};
            int elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastSnapshotAt).count());
            // Command times must keep rising even when the estimate falls back. After a command at
            // 5000, a snapshot at 4980 with 16 ms passed gives 4996, so 5001 is used.
            cmd.serverTime = std::max(lastCommandTime + 1, lastSnapshotTime + elapsed);
            lastCommandTime = cmd.serverTime;
            if (options.moves == "forward") cmd.forwardmove = 127;
            // Back and forth, turning each second of server time, so the player never rests at a wall.
            if (options.moves == "pace") cmd.forwardmove = (cmd.serverTime / 1000) % 2 ? 127 : -127;
            const SnapFrame& latest = frames[chan.incomingSequence & PACKET_MASK];
            // True only if the newest message itself brought a stored snapshot. If it held just
            // commands, or a snapshot whose base was gone, a full one is requested.
            bool delta = latest.valid && latest.messageNum == chan.incomingSequence;
            MSG_WriteByte(&msg, delta ? clc_move : clc_moveNoDelta);
            // The number of commands in this move. A single one follows, coded against an empty
            // command.
            MSG_WriteByte(&msg, 1);
            WriteUsercmd(&msg, usercmd_t{}, cmd);
        }
        MSG_WriteByte(&msg, clc_EOF);
        SendRaw(buffer, msg.cursize, sock);
    }

    // A reference, so the options must outlive the clients. In main they are declared first and
    // are therefore destroyed last.
    const Options& options;
    int index;
    sockaddr_in server;
    int sock = -1;
    int qport = 0;
    std::string name;
    State state = State::CHALLENGING;
    std::string challenge;
    netChannel_t chan{};
    std::map<int, std::string> configstrings;
    std::map<int, entityState_t> baselines;
    // A ring indexed by the low bits of the message number. Readers must check both valid and
    // messageNum before using a slot.
    SnapFrame frames[PACKET_BACKUP];
    int clientNum = -1;
    int serverId = 0;
    int reliableAcknowledge = 0;
    int commandSequence = 0;
    std::string commands[MAX_RELIABLE_COMMANDS];
    // The highest server command seen, used to filter repeats. acknowledgedCommands is what the
    // server is told, and the two part under --no-ack.
    int serverCommandSequence = 0;
    int acknowledgedCommands = 0;
    DownloadState download;
    bool haveSnapshot = false;
    bool haveGamestate = false;
    int lastSnapshotTime = 0;
    int lastCommandTime = 0;
    Clock::time_point lastSnapshotAt = Clock::now();
    int framesRun = 0;
    int said = 0;
};

bool ParseServer(const std::string& text, sockaddr_in& out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(atoi(text.c_str() + colon + 1)));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

} // namespace

// Parses the options, then drives all clients from one loop until each is done. Exit codes are 0
// when all finish, 1 on the time limit and 2 for bad arguments.
int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "scripted_client: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            // Advances the loop's own index, so the value is not read again as an option.
            return argv[++i];
        };
        if (arg == "--server") options.server = value();
        else if (arg == "--name") options.name = value();
        else if (arg == "--qport") options.qport = atoi(value().c_str());
        else if (arg == "--password") options.password = value();
        else if (arg == "--moves") options.moves = value();
        else if (arg == "--frames") options.frames = atoi(value().c_str());
        else if (arg == "--say") options.say = value();
        else if (arg == "--count") options.count = std::max(1, atoi(value().c_str()));
        else if (arg == "--protocol") options.protocol = atoi(value().c_str());
        else if (arg == "--rate") options.rate = atoi(value().c_str());
        else if (arg == "--bind") options.bind = value();
        else if (arg == "--say-count") options.sayCount = atoi(value().c_str());
        else if (arg == "--silent-after") options.silentAfter = atoi(value().c_str());
        else if (arg == "--no-ack") options.noAck = true;
        else if (arg == "--quiet") options.quiet = true;
        else if (arg == "--download") options.download = value();
        else if (arg == "--dl-silent") options.dlSilent = true;
        else if (arg == "--dl-out-of-order") options.dlOutOfOrder = true;
        else if (arg == "--www") options.www = value();
        else if (arg == "--no-challenge") options.noChallenge = true;
        else if (arg == "--reuse-challenge") options.reuseChallenge = true;
        else {
            std::fprintf(stderr, "scripted_client: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    sockaddr_in server;
    if (!ParseServer(options.server, server)) {
        std::fprintf(stderr, "scripted_client: --server HOST:PORT with an IPv4 host is needed\n");
        return 2;
    }
    // The coder and the player state's field table are shared by all clients and must be ready
    // before Start, which may already compress a connect packet.
    Huffman_Init();
    MSG_SetPlayerStateFields(Game::PlayerStateFieldTable(), Game::PLAYERSTATE_SIZE);

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < options.count; i++) clients.push_back(std::make_unique<Client>(options, i, server));
    for (auto& client : clients) client->Start();

    // Ends on its own: a client that gets no answer gives up with the rest after the time limit.
    auto deadline = Clock::now() + std::chrono::milliseconds(5000 + int64_t{options.frames} * FRAME_MSEC * 2);
    auto nextFrame = Clock::now();
    while (Clock::now() < deadline) {
        bool allDone = true;
        for (auto& client : clients) allDone = allDone && client->Done();
        if (allDone) return 0;
        std::vector<pollfd> fds;
        // Finished clients stay in the list, so that index i means the same client in both vectors
        // below.
        for (auto& client : clients) fds.push_back({client->Socket(), POLLIN, 0});
        poll(fds.data(), fds.size(), FRAME_MSEC / 2);
        for (size_t i = 0; i < fds.size(); i++) {
            // Takes one datagram per client and pass. Further ones stay queued in the socket and
            // make the next poll return at once.
            if (fds[i].revents & POLLIN) clients[i]->Receive();
        }
        if (Clock::now() >= nextFrame) {
            // Steps from the planned time and not from now, so a late pass is made up by running
            // the following frames sooner, one per pass.
            nextFrame += std::chrono::milliseconds(FRAME_MSEC);
            for (auto& client : clients) client->Frame();
        }
    }
    std::printf("timed out\n");
    return 1;
}
