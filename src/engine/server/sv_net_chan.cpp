// Sending a finished message to a client: its frame record, the channel or the queue behind it, the rate.
#include <algorithm>

#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Takes a finished message to the network channel and decides when the client's next snapshot is
// due. While an earlier message still has fragments to send, new ones wait in outgoingQueue, so
// messages leave in the order they were made. SV_TransmitNextFragment moves both along.
constexpr int LOOPBACK_SNAPSHOT_DELAY = -1;
constexpr int CONNECTING_SNAPSHOT_DELAY = 1000;
constexpr const char QUEUE_OVERFLOW[] = "Outgoing message queue overflow";

size_t QueuedBytes(const client_t* cl) {
    size_t bytes = 0;
    for (const std::vector<uint8_t>& message : cl->outgoingQueue) bytes += message.size();
    return bytes;
}

void SetNextSnapshotTime(client_t* cl, int messageSize) {
    const netAddress_t& peer = cl->netchan.remoteAddress;
    if (peer.type == NA_LOOPBACK || (sv_lanForceRate->intValue && NET_IsLANAddress(peer))) {
        cl->nextSnapshotTime = svs.time + LOOPBACK_SNAPSHOT_DELAY;
        return;
    }
    int rateMsec = SV_RateMsec(cl, messageSize);
    if (cl->downloadName[0]) {
        cl->nextSnapshotTime = svs.time + rateMsec;
        cl->rateDelayed = true;
        return;
    }
    // The slower of the two limits wins. With an interval of 50 ms, a message needing 80 ms delays
    // the next to 80 and counts as rate delayed; one needing 30 ms leaves it at 50.
    cl->nextSnapshotTime = svs.time + std::max(rateMsec, cl->snapshotMsec);
    cl->rateDelayed = rateMsec >= cl->snapshotMsec;
    // Clients not yet active get at most one snapshot a second; a download has returned above and
    // keeps its full rate.
    if (cl->state != CS_ACTIVE && cl->nextSnapshotTime < svs.time + CONNECTING_SNAPSHOT_DELAY)
        cl->nextSnapshotTime = svs.time + CONNECTING_SNAPSHOT_DELAY;
}

} // namespace

void SV_TransmitNextFragment(client_t* cl) {
    netChannel_t& chan = cl->netchan;
    Netchan_TransmitNextFragment(&chan);
    // The last fragment frees the channel for the queue, whichever path sent it.
    while (!chan.unsentFragments && !cl->outgoingQueue.empty()) {
        std::vector<uint8_t> message = std::move(cl->outgoingQueue.front());
        cl->outgoingQueue.pop_front();
        Netchan_Transmit(&chan, static_cast<int>(message.size()), message.data());
    }
}

void SV_SendMessageToClient(msg_t* msg, client_t* cl) {
    // Filled in before transmitting, while outgoingSequence is still the number this message will
    // carry.
    clientSnapshot_t& frame = cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
    frame.messageSent = svs.time;
    frame.messageAcked = -1;
    frame.messageSize = msg->cursize;
    MSG_WriteByte(msg, svc_EOF);

    netChannel_t& chan = cl->netchan;
    if (chan.unsentFragments || !cl->outgoingQueue.empty()) {
        // A client that does not take its fragments would make the queue grow without end.
        if (cl->outgoingQueue.size() >= SV_MAX_QUEUED_MESSAGES || QueuedBytes(cl) + msg->cursize > SV_MAX_QUEUED_BYTES) {
            Log::Warn("%s^*: %s", cl->name, QUEUE_OVERFLOW);
            SV_DropClientUnlessZombie(cl, QUEUE_OVERFLOW);
            return;
        }
        cl->outgoingQueue.emplace_back(msg->data, msg->data + msg->cursize);
        // Each new message also pushes out one waiting fragment.
        if (chan.unsentFragments) SV_TransmitNextFragment(cl);
    } else {
        Netchan_Transmit(&chan, msg->cursize, msg->data);
    }
    SetNextSnapshotTime(cl, msg->cursize);
}
