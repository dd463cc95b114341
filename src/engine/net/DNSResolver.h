// Shared only by the network folder's own files (and its tests): the host-name resolver thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/Errors.h"
#include "net/Network.h"

namespace Net {

using ResolvedPair = std::pair<netAddress_t, netAddress_t>;

// Looks a host up for the families (bit 1 IPv4, bit 2 IPv6); a result without a port text gets port 0.
ResolvedPair ResolveHost(const std::string& host, int families);

class DNSResolver {
public:
    static constexpr int REFRESH_MS = 180000;
    static constexpr int VALID_MS = 3600000;

    using Clock = std::function<int()>;
    using Resolve = std::function<ResolvedPair(const std::string&, int)>;

    explicit DNSResolver(Clock clock = Sys::Milliseconds, Resolve resolve = ResolveHost);
    // Stops the thread first: a running thread must never outlive the resolver.
    ~DNSResolver();
    DNSResolver(const DNSResolver&) = delete;
    DNSResolver& operator=(const DNSResolver&) = delete;

    int AddSlot();
    void Request(int index, std::string host, int families);
    ResolvedPair Get(int index);
    void Stop();

private:
    struct Slot {
        std::string host;
        netAddress_t ipv4;
        netAddress_t ipv6;
        int families;
        int resolvedAt;
        // Counts requests, so that a lookup overtaken by a new request is thrown away.
        unsigned generation;
    };

    void Run();

    Clock clock;
    Resolve resolve;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Slot> slots;
    std::thread thread;
    bool stop = false;
};

} // namespace Net
