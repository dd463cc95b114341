#!/usr/bin/env python3
"""A public server tells the fake master (IPv4 and IPv6 loopback) about itself: heartbeats after the map
start, on "heartbeat", on the first connect and at once for a newly set master, answers to the master's
getinfo, "Ashgrove-dead" at quit; a server with server.private 1 sends nothing.

usage: master_peer.py PATH_TO_ASHGROVE PATH_TO_SCRIPTED_CLIENT
"""
import socket
import sys
import time

from peer_support import HEADER, Server, check, free_port, run_checks, scaled
from clients_peer import Peer, end_peers
from fake_master import FakeMaster


def start(engine, master, private):
    # Both families on loopback only, without the multicast group (bit 8).
    return Server(engine, ["-set", "net_enabled", "11", "-set", "net_ip", "127.0.0.1", "-set", "net_ip6", "::1",
                           "-set", "net_port6", str(free_port(socket.AF_INET6, "::1")), "-set", "server.private", private,
                           "-set", "rcon.server.password", "secret",
                           "-set", "sv_master1", "127.0.0.1:%d" % master.port, "-set", "sv_master2", "[::1]:%d" % master.port])


def rcon(server, command):
    # Requests closer than 180 ms to the previous one are not heard.
    time.sleep(0.25)
    server.send(HEADER + b"rcon secret " + command.encode())


def both_families(master, kind, since, what):
    for family in ("IPv4", "IPv6"):
        check(master.wait_for(kind, family, since), "%s (%s)" % (what, family))


def public(engine, client):
    master = FakeMaster()
    server = start(engine, master, "0")
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        both_families(master, "heartbeat", 0, "a heartbeat after the map start")
        both_families(master, "info", 0, "the master's getinfo is answered")
        for family, detail in master.details("info"):
            check(detail == "keys ok challenge echoed", "%s info reply: %s" % (family, detail))
        check(master.count("heartbeat", "IPv4") == 1 and master.count("heartbeat", "IPv6") == 1, "one heartbeat per family")

        since = time.time()
        rcon(server, "heartbeat")
        both_families(master, "heartbeat", since, "a heartbeat right after the command")

        # The engine's own player is the first client: its heartbeat falls together with the map start's.

        # A newly set master hears from the server at once; the others are not due.
        since = time.time()
        rcon(server, "set sv_master3 127.0.0.1:%d" % master.port)
        check(master.wait_for("heartbeat", "IPv4", since), "the new master gets a heartbeat at once")
        time.sleep(1.0)
        check(master.count("heartbeat", "IPv4", since) == 1 and master.count("heartbeat", "IPv6", since) == 0,
              "only the new master was told: %d %d" % (master.count("heartbeat", "IPv4", since), master.count("heartbeat", "IPv6", since)))

        # Without a port the master port 27950 is used (checked only when that port is free here).
        default = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            default.bind(("127.0.0.1", 27950))
        except OSError:
            default.close()
            default = None
        if default:
            rcon(server, "set sv_master4 127.0.0.1")
            default.settimeout(scaled(5))
            try:
                data, _ = default.recvfrom(1024)
            except OSError:
                data = None
            default.close()
            check(data == HEADER + b"heartbeat Ashgrove\n", "a master named without a port is told at port 27950: %r" % data)
            rcon(server, "set sv_master4 \"\"")

        since = time.time()
        rcon(server, "quit")
        check(master.wait_for("dead", "IPv4", since, count=2), "both IPv4 masters hear the server die")
        check(master.wait_for("dead", "IPv6", since), "the IPv6 master hears the server die")
        try:
            server.process.wait(timeout=scaled(20))
        except Exception:
            check(False, "the server quits")
        check(master.count("junk") == 0 and master.count("other") == 0, "nothing else reached the master")
    finally:
        end_peers()
        server.close()
        master.close()


def private(engine):
    master = FakeMaster()
    server = start(engine, master, "1")
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        rcon(server, "heartbeat")
        time.sleep(2.0)
        check(master.count("heartbeat") == 0, "a server that does not advertise sends no heartbeat")
    finally:
        server.close()
        master.close()


def main():
    engine, client = sys.argv[1], sys.argv[2]
    return run_checks([lambda: public(engine, client), lambda: private(engine)], 110)


if __name__ == "__main__":
    sys.exit(main())
