#!/usr/bin/env python3
"""Scripted clients that stop talking or stop acknowledging, over UDP on 127.0.0.1: a silent client is dropped
with "timed out" after sv_timeout, one that never acknowledges server commands with "Server command overflow".

usage: timeouts_peer.py PATH_TO_ASHGROVE PATH_TO_SCRIPTED_CLIENT
"""
import sys
import time

from peer_support import Server, check, run_checks, scaled
from clients_peer import Peer, end_peers


def broadcast(lines, name, reason):
    """The drop notice the other players get: a print command naming the player and the reason."""
    return any(line.startswith("command print") and name in line and reason in line for line in lines)


SILENCE_TIMEOUT = 3


def silent_client(engine, client):
    # A time-out of a few seconds: long enough that the watcher's packets, slowed by a loaded machine, keep it in.
    server = Server(engine, ["-set", "server.private", "0", "-set", "sv_timeout", str(SILENCE_TIMEOUT)])
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        watcher = Peer(client, server, ["--name", "Watcher", "--frames", "400"])
        silent = Peer(client, server, ["--name", "Silent", "--silent-after", "40", "--frames", "400"])
        seen, gone = False, False
        deadline = time.time() + scaled(6) + SILENCE_TIMEOUT
        while time.time() < deadline and not gone:
            listed = server.players() or []
            seen = seen or '"Silent"' in listed
            gone = seen and '"Silent"' not in listed and '"Watcher"' in listed
            time.sleep(0.1)
        check(seen, "the silent client joined first")
        check(gone, "the silent client's slot is freed while the other stays")
        watched = watcher.lines()
        silent.lines()
        check(broadcast(watched, "Silent", "timed out"), "the others hear that it timed out: %r" %
              [line for line in watched if line.startswith("command print")])
    finally:
        end_peers()
        server.close()


def unacknowledged_commands(engine, client):
    # Every chat line is a server command to every player; flood protection would slow the chatter down.
    server = Server(engine, ["-set", "server.private", "0", "-set", "sv_floodProtect", "0"])
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        victim = Peer(client, server, ["--name", "Deaf", "--no-ack", "--frames", "600"])
        check(server.wait_listed("Deaf"), "the deaf client joined first")
        chatter = Peer(client, server, ["--name", "Chatter", "--say", "hello", "--say-count", "300", "--frames", "500"]).lines()
        deaf = victim.lines()
        check(sum(line == 'command chat "Chatter: hello"' for line in chatter) == 300, "every chat line comes back to the chatter")
        check(broadcast(chatter, "Deaf", "Server command overflow"), "the others hear of the overflow: %r" %
              [line for line in chatter if line.startswith("command print")])
        check(any(line.startswith("dropped") and "Server command overflow" in line for line in deaf),
              "the deaf client is told why: %r" % [line for line in deaf if line.startswith(("dropped", "command disconnect"))])
    finally:
        end_peers()
        server.close()


def main():
    engine, client = sys.argv[1], sys.argv[2]
    return run_checks([lambda: silent_client(engine, client), lambda: unacknowledged_commands(engine, client)], 110)


if __name__ == "__main__":
    sys.exit(main())
