#!/usr/bin/env python3
"""Peers that are not on the server's LAN: the server in one network namespace at 198.51.100.1/24, the peers in
another at addresses of other networks (203.0.113.0/24 and 48 networks of 198.18.0.0/15), joined by a veth pair.

usage: netns_peer.py PATH_TO_ASHGROVE PATH_TO_SCRIPTED_CLIENT
Needs root and iproute2; prints "skipped" and succeeds without them. The namespaces and engines are removed
at the end, also on failure.
"""
import ctypes
import os
import random
import shutil
import socket
import subprocess
import sys
import time

from peer_support import HEADER, Server, check, run_checks, scaled

CLONE_NEWNET = 0x40000000
SERVER_ADDRESS = "198.51.100.1"
SUFFIX = "%05d" % random.randrange(100000)
SERVER_NS, PEER_NS = "svS" + SUFFIX, "svP" + SUFFIX
# A peer address on the server's own network, which the server counts as LAN.
LAN_PEER = "198.51.100.2"
PEER_ADDRESSES = ["203.0.113.%d" % host for host in (1, 2, 3, 4, 5, 77)] + ["198.18.%d.1" % net for net in range(49)]


def ip(*args):
    subprocess.run(["ip"] + list(args), check=True, stdout=subprocess.DEVNULL)


def make_namespaces():
    ip("netns", "add", SERVER_NS)
    ip("netns", "add", PEER_NS)
    ip("link", "add", "vS" + SUFFIX, "type", "veth", "peer", "name", "vP" + SUFFIX)
    ip("link", "set", "vS" + SUFFIX, "netns", SERVER_NS)
    ip("link", "set", "vP" + SUFFIX, "netns", PEER_NS)
    ip("-n", SERVER_NS, "addr", "add", SERVER_ADDRESS + "/24", "dev", "vS" + SUFFIX)
    for address in PEER_ADDRESSES:
        ip("-n", PEER_NS, "addr", "add", address + "/24", "dev", "vP" + SUFFIX)
    for ns, dev in ((SERVER_NS, "vS"), (PEER_NS, "vP")):
        ip("-n", ns, "link", "set", "lo", "up")
        ip("-n", ns, "link", "set", dev + SUFFIX, "up")
    ip("-n", SERVER_NS, "route", "add", "203.0.113.0/24", "dev", "vS" + SUFFIX)
    ip("-n", SERVER_NS, "route", "add", "198.18.0.0/15", "dev", "vS" + SUFFIX)
    ip("-n", PEER_NS, "addr", "add", LAN_PEER + "/24", "dev", "vP" + SUFFIX)


def remove_namespaces():
    for ns in (SERVER_NS, PEER_NS):
        subprocess.run(["ip", "netns", "del", ns], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def enter_peer_namespace():
    with open("/var/run/netns/" + PEER_NS) as ns:
        if ctypes.CDLL(None, use_errno=True).setns(ns.fileno(), CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")


def socket_at(address):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 0))
    return sock


def start(engine, extra):
    return Server(engine, extra, prefix=["ip", "netns", "exec", SERVER_NS], host=SERVER_ADDRESS, source=PEER_ADDRESSES[0])


def flood_guard(engine):
    server = start(engine, ["-set", "server.private", "0"])
    sockets = {address: socket_at(address) for address in PEER_ADDRESSES}
    try:
        check(server.wait_ready(b"ping"), "the server answers a remote ping")
        for address in PEER_ADDRESSES[:5]:
            reply = server.ask(HEADER + b"getinfo x", 1.0, sockets[address])
            check(reply is not None and reply.startswith(HEADER + b"infoResponse\n"), "getinfo from %s is answered" % address)
        check(server.ask(HEADER + b"getinfo x", 0.5, sockets["203.0.113.77"]) is None, "the sixth from one /24 is refused")
        check(server.ask(HEADER + b"getstatus", 0.5, sockets["203.0.113.77"]) is None, "status goes through the same guard")

        # Once those are 2 s old, 48 networks take every slot and the 49th is refused.
        time.sleep(2.2)
        networks = PEER_ADDRESSES[6:]
        answered = sum(server.ask(HEADER + b"getinfo", 1.0, sockets[address]) is not None for address in networks[:48])
        check(answered == 48, "48 networks are answered: %d" % answered)
        check(server.ask(HEADER + b"getinfo", 0.5, sockets[networks[48]]) is None, "the 49th network is refused")
    finally:
        for sock in sockets.values():
            sock.close()
        server.close()


def lan_only(engine):
    server = start(engine, [])
    lan = socket_at(LAN_PEER)
    try:
        check(server.wait_ready(b"getchallenge", lan), "server.private 3 gives a challenge on its LAN")
        check(server.ask(HEADER + b"getchallenge", 1.0) is None, "but none to another network")
    finally:
        lan.close()
        server.close()


def rate_paced(engine, client):
    server = start(engine, ["-set", "server.private", "0", "-set", "sv_lanForceRate", "0"])
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        args = ["--server", "%s:%d" % (SERVER_ADDRESS, server.port), "--bind", PEER_ADDRESSES[0], "--rate", "1000",
                "--frames", "150"]
        out = subprocess.run([client] + args, stdout=subprocess.PIPE, text=True, timeout=scaled(30), start_new_session=True).stdout
        times = [int(line.split()[1]) for line in out.splitlines() if line.startswith("snapshot ")]
        gaps = [b - a for a, b in zip(times, times[1:])]
        check(len(times) > 10, "a remote client gets snapshots: %d" % len(times))
        # At 1000 bytes per second a message of 100 bytes or more holds the next one back for longer than the
        # 50 ms snapshot interval: the rate, not the interval, sets the pace.
        check(gaps and min(gaps) > 50, "snapshots are paced by the rate: %r" % gaps[:20])
    finally:
        server.close()


def main():
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("needs root and iproute2: skipped")
        return 0
    engine = sys.argv[1]
    try:
        try:
            make_namespaces()
        except subprocess.CalledProcessError as error:
            # A container or chroot may refuse namespaces or veth pairs even to root.
            print("network namespaces are not available here (%s): skipped" % error)
            return 0
        enter_peer_namespace()
        client = sys.argv[2]
        return run_checks([lambda: flood_guard(engine), lambda: lan_only(engine), lambda: rate_paced(engine, client)], 110)
    finally:
        remove_namespaces()


if __name__ == "__main__":
    sys.exit(main())
