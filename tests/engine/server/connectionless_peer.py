#!/usr/bin/env python3
"""Raw connectionless requests to a running server, on plain sockets and written apart from the engine.

usage: connectionless_peer.py PATH_TO_ASHGROVE
Starts the engine twice on 127.0.0.1 (server.private 0, then the default 3), checks the bytes of the
replies and ends each engine's whole process group, also on failure.
"""
import re
import sys

from peer_support import HEADER, Server, check, run_checks

def info_pairs(text):
    parts = text.split("\\")
    check(parts[0] == "", "an info string starts with a backslash: %r" % text)
    return list(zip(parts[1::2], parts[2::2]))


def public_server(engine):
    server = Server(engine, ["-set", "server.private", "0"])
    try:
        check(server.wait_ready(b"ping"), "the server answers ping")
        check(server.ask(HEADER + b"ping") == HEADER + b"ack\n", "ping gets ack")

        reply = server.ask(HEADER + b"getinfo xyz")
        check(reply is not None and reply.startswith(HEADER + b"infoResponse\n"), "getinfo gets infoResponse: %r" % reply)
        if reply:
            pairs = info_pairs(reply[len(HEADER) + len(b"infoResponse\n"):].decode())
            keys = [k for k, _ in pairs]
            check(keys == sorted(keys), "info keys are sorted: %r" % keys)
            info = dict(pairs)
            for key, value in (("challenge", "xyz"), ("protocol", "86"), ("gamename", "asg"), ("mapname", "plaza"),
                               ("clients", "1"), ("bots", "0"), ("sv_maxclients", "20")):
                check(info.get(key) == value, "info %s is %s: %r" % (key, value, info.get(key)))

        # The tokenizer takes a backslash as an escape; a doubled one inside quotes stays in the word.
        reply = server.ask(HEADER + b'getinfo "a\\\\b"')
        check(reply is not None and b"challenge" not in reply, "a challenge word with a backslash is left out")

        reply = server.ask(HEADER + b"getstatus abc")
        check(reply is not None and reply.startswith(HEADER + b"statusResponse\n\\"), "getstatus gets statusResponse: %r" % reply)
        if reply:
            body = reply[len(HEADER) + len(b"statusResponse\n"):].decode()
            serverinfo, _, players = body.partition("\n")
            info = dict(info_pairs(serverinfo))
            check(info.get("challenge") == "abc" and info.get("mapname") == "plaza", "status carries the serverinfo: %r" % info)
            # The engine's own client joins the map it started.
            check(re.fullmatch(r'-?\d+ \d+ "UnnamedPlayer"\n', players) is not None, "one line for the local player: %r" % players)

        reply = server.ask(HEADER + b"getchallenge")
        check(reply is not None and re.fullmatch(rb"\xff\xff\xff\xffchallengeResponse [0-9a-f]{16}", reply) is not None,
              "getchallenge gets 16 lower-case hexadecimal digits: %r" % reply)

        # Requests of no meaning, a capitalised "Connect" and broken datagrams get no reply and break nothing.
        for junk in (HEADER + b"Connect \"\\name\\x\"", HEADER + b"nonsense", HEADER, HEADER + b"\n", HEADER + b"connect"):
            check(server.ask(junk, 0.3) is None, "no reply to %r" % junk)
        # A datagram of no client gets "disconnect".
        check(server.ask(b"\x01\x00\x00\x00\x02\x00xxxx") == HEADER + b"disconnect", "a stranger's packet gets disconnect")
        check(server.ask(HEADER + b"ping") == HEADER + b"ack\n", "the server still runs")
    finally:
        server.close()


def private_server(engine):
    server = Server(engine, [])
    try:
        # Challenges are still given on the LAN; status, info and ping are not.
        check(server.wait_ready(b"getchallenge"), "a LAN client gets a challenge from a private server")
        for request in (b"getinfo xyz", b"getstatus", b"ping"):
            check(server.ask(HEADER + request, 0.5) is None, "no reply to %r at server.private 3" % request)
    finally:
        server.close()


def main():
    engine = sys.argv[1]
    return run_checks([lambda: public_server(engine), lambda: private_server(engine)], 110)


if __name__ == "__main__":
    sys.exit(main())
