// The resolver thread: master-server names are looked up off the main thread and refreshed.
#include "net/DNSResolver.h"

#include <chrono>
#include <climits>
#include <cstdint>

#include "framework/Errors.h"
#include "framework/Log.h"

namespace Net {

// One object per logger name: the server logs its network messages through this one too.
Log::Logger serverNetLog("server.net");

namespace {

netAddress_t Invalid() {
    netAddress_t address{};
    address.type = NA_BAD;
    return address;
}

// A lookup result, with port 0 when the text named none.
netAddress_t Lookup(const std::string& host, int family, bool* found) {
    netAddress_t address;
    // The text "loopback" parses successfully but is not an IP address, so it counts as not found.
    int result = NET_StringToAdr(host.c_str(), &address, family);
    *found = result != 0 && (address.type == NA_IP || address.type == NA_IP6);
    if (!*found) return Invalid();
    if (result == 2) address.port = 0;
    return address;
}

DNSResolver& Resolver() {
    static DNSResolver resolver;
    return resolver;
}

} // namespace

ResolvedPair ResolveHost(const std::string& host, int families) {
    netAddress_t ipv4 = Invalid();
    netAddress_t ipv6 = Invalid();
    bool found;
    if ((families & NET_ENABLEV4) && (families & NET_ENABLEV6)) {
        // Family 0 leaves the choice to the lookup, and the second lookup then asks for the other
        // family only. If this first one fails, no second is made.
        netAddress_t either = Lookup(host, 0, &found);
        if (found && either.type == NA_IP) {
            ipv4 = either;
            ipv6 = Lookup(host, NA_IP6, &found);
        } else if (found) {
            ipv6 = either;
            ipv4 = Lookup(host, NA_IP, &found);
        }
    } else if (families & NET_ENABLEV4) {
        ipv4 = Lookup(host, NA_IP, &found);
    } else if (families & NET_ENABLEV6) {
        ipv6 = Lookup(host, NA_IP6, &found);
    }

    if (ipv4.type == NA_BAD && ipv6.type == NA_BAD) {
        serverNetLog.Notice("Failed to resolve hostname %s", host);
    } else {
        if (ipv4.type != NA_BAD) serverNetLog.Verbose("Resolved %s (IPv4) to %s", host, Net::AddressToString(ipv4));
        if (ipv6.type != NA_BAD) serverNetLog.Verbose("Resolved %s (IPv6) to %s", host, Net::AddressToString(ipv6));
    }
    return {ipv4, ipv6};
}

DNSResolver::DNSResolver(Clock clock_, Resolve resolve_) : clock(std::move(clock_)), resolve(std::move(resolve_)) {
    // Slot 0 is never requested: index 0 means "no slot".
    slots.push_back({"", Invalid(), Invalid(), 0, 0, 0});
}

DNSResolver::~DNSResolver() {
    Stop();
}

// The new slot has families 0, so Run passes over it until Request fills it. Slots are never
// removed, so an index stays valid.
int DNSResolver::AddSlot() {
    std::lock_guard<std::mutex> lock(mutex);
    slots.push_back({"", Invalid(), Invalid(), 0, 0, 0});
    return static_cast<int>(slots.size()) - 1;
}

void DNSResolver::Request(int index, std::string host, int families) {
    std::lock_guard<std::mutex> lock(mutex);
    if (index <= 0 || index >= static_cast<int>(slots.size())) return;
    Slot& slot = slots[index];
    // Due at once, and whatever it held is no longer valid.
    slot.resolvedAt = -VALID_MS;
    slot.host = std::move(host);
    // Other bits are masked off so that they cannot make an idle slot look active: 5 becomes 1,
    // and 4 becomes 0.
    slot.families = families & (NET_ENABLEV4 | NET_ENABLEV6);
    slot.generation++;
    if (thread.joinable()) {
        wake.notify_one();
    } else {
        serverNetLog.Notice("Starting DNS resolver thread");
        thread = std::thread(&DNSResolver::Run, this);
    }
}

ResolvedPair DNSResolver::Get(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    if (index <= 0 || index >= static_cast<int>(slots.size())) return {Invalid(), Invalid()};
    const Slot& slot = slots[index];
    // Computed in 64 bits because resolvedAt may be -VALID_MS: at clock 500 the age is 3600500, so
    // a slot just requested gives no addresses.
    if (static_cast<int64_t>(clock()) - slot.resolvedAt >= VALID_MS) return {Invalid(), Invalid()};
    return {slot.ipv4, slot.ipv6};
}

void DNSResolver::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!thread.joinable()) return;
        // Set under the mutex, so Run cannot miss it between its check of stop and its wait.
        stop = true;
    }
    serverNetLog.Notice("Stopping DNS resolver thread");
    wake.notify_all();
    // Joined without the mutex, which Run needs in order to see stop and return; a lookup in
    // progress is waited for.
    thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    stop = false;
}

// Picks the active slot with the oldest result, sleeps until that is REFRESH_MS old, then looks
// the host up again. The mutex is released during the sleep and the lookup, so Get and Request
// need not wait for either.
void DNSResolver::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stop) return;

        // With no active slot this start value makes the wait about 24 days.
        int earliest = INT_MAX - REFRESH_MS;
        int index = 0;
        for (int i = 1; i < static_cast<int>(slots.size()); i++) {
            if (slots[i].families && slots[i].resolvedAt < earliest) {
                earliest = slots[i].resolvedAt;
                index = i;
            }
        }
        // A result stamped 10000 is due at 190000, so at clock 100000 the wait is 90000 ms.
        int64_t wait = static_cast<int64_t>(earliest) + REFRESH_MS - clock();
        if (wait > 0) {
            wake.wait_for(lock, std::chrono::milliseconds(wait));
            // A wake-up may mean a new request, a stop or nothing at all, so the choice is made
            // afresh.
            continue;
        }

        // Copied because Request may rewrite the slot, and AddSlot may move the vector's storage,
        // while the mutex is released.
        std::string host = slots[index].host;
        int families = slots[index].families;
        unsigned generation = slots[index].generation;
        lock.unlock();
        ResolvedPair result = resolve(host, families);
        lock.lock();

        // A slot re-requested meanwhile is due again at once; this result is stale.
        Slot& slot = slots[index];
        if (slot.generation == generation) {
            slot.ipv4 = result.first;
            slot.ipv6 = result.second;
            // A failed lookup is stored and stamped too, so it replaces older addresses and is
            // retried after REFRESH_MS.
            slot.resolvedAt = clock();
        }
    }
}

// These functions share one resolver, so an index from here fits the request and get calls below.
int DNSResolverAddSlot() {
    return Resolver().AddSlot();
}

void DNSResolverRequest(int index, std::string host, int families) {
    Resolver().Request(index, std::move(host), families);
}

ResolvedPair DNSResolverGet(int index) {
    return Resolver().Get(index);
}

void DNSResolverStop() {
    Resolver().Stop();
}

} // namespace Net
