#!/usr/bin/env python3
"""Scripted clients join a running server over UDP on 127.0.0.1: the handshake, its refusals, moves and chat.

usage: clients_peer.py PATH_TO_ASHGROVE PATH_TO_SCRIPTED_CLIENT [--real-map]
With --real-map the client joins the Nexuiz map toxic instead (skipped without the game data).
"""
import os
import re
import subprocess
import sys
import tempfile
import time

from peer_support import HEADER, Server, check, die_with_parent, run_checks, scaled


started = []


def end_peers():
    for peer in started:
        if peer.process.poll() is None:
            peer.process.kill()
            peer.process.wait()


class Peer:
    """One scripted_client process in its own process group; its lines once it has ended."""

    def __init__(self, program, server, args):
        started.append(self)
        self.process = subprocess.Popen([program, "--server", "127.0.0.1:%d" % server.port] + args, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True, text=True,
                                        preexec_fn=die_with_parent)

    def lines(self):
        try:
            out, _ = self.process.communicate(timeout=scaled(30))
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        return out.splitlines()


def run(program, server, args):
    return Peer(program, server, args).lines()


def snapshots(lines):
    found = []
    for line in lines:
        match = re.fullmatch(r"snapshot (\d+) (\d+) (\d+) origin (\S+) (\S+) (\S+) entities (\d+)", line)
        if match:
            found.append((int(match.group(1)), [float(match.group(i)) for i in (4, 5, 6)]))
    return found


def entity_origins(lines, number):
    prefix = "entity %d origin " % number
    return [tuple(float(v) for v in line[len(prefix):].split()) for line in lines if line.startswith(prefix)]


def joining(engine, client):
    # Three slots: the engine's own client joins the map it started and holds one of them.
    server = Server(engine, ["-set", "server.private", "0", "-set", "sv_maxclients", "3"])
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        lines = run(client, server, ["--name", "Tester", "--moves", "forward", "--frames", "120"])
        check("connected" in lines, "the client connects: %r" % lines[:5])
        check(any(re.fullmatch(r"gamestate CS \d+ BASELINES \d+ CLIENT [01]", line) for line in lines), "game state for a client slot")
        moves = snapshots(lines)
        check(len(moves) > 20, "snapshots arrive: %d" % len(moves))
        if len(moves) > 20:
            times = [t for t, _ in moves]
            check(times == sorted(times), "snapshot times never go back")
            check(moves[-1][1][0] > moves[0][1][0] + 50, "the player moved forward: %r -> %r" % (moves[0][1], moves[-1][1]))
            heights = {round(origin[2], 1) for _, origin in moves[-10:]}
            check(len(heights) == 1, "the player settles on the floor: %r" % heights)

        # A slot that was left stays a zombie for sv_zombietime (2 s) before it is free again.
        time.sleep(2.5)
        # Two players: the second sees the first one move and gets its chat.
        # The watcher starts once the walker is in the world, so that it sees the walker.
        walker = Peer(client, server, ["--name", "Walker", "--moves", "forward", "--frames", "400"])
        check(server.wait_listed("Walker"), "the walker joined first")
        watcher = run(client, server, ["--name", "Watcher", "--frames", "200", "--say", "hello"])
        walked = walker.lines()
        check('command chat "Watcher: hello"' in walked, "the chat reaches the other player")
        walker_number = 0 if "gamestate" not in " ".join(walked) else int(re.search(r"CLIENT (\d+)", " ".join(walked)).group(1))
        seen = entity_origins(watcher, walker_number)
        # With the engine's own client in slot 0 the walker may reach a wall before the watcher looks: the watcher
        # must see the walker's entity where the walker was.
        walked_to = {tuple(round(v, 1) for v in origin) for _, origin in snapshots(walked)}
        check(seen and {tuple(round(v, 1) for v in origin) for origin in seen} <= walked_to,
              "the watcher sees the walker's entity where it walked: %r" % [l for l in watcher if l.startswith(("entity", "gamestate"))][:8])

        time.sleep(2.5)
        # Both slots held: a status query lists both, a third client finds the server full.
        first = Peer(client, server, ["--name", "One", "--frames", "150"])
        second = Peer(client, server, ["--name", "Two", "--frames", "150"])
        # Loaded machines take a while to connect both: wait until the status lists them.
        deadline = time.time() + scaled(15)
        players = []
        while time.time() < deadline:
            status = server.ask(HEADER + b"getstatus")
            players = status.decode(errors="replace").split("\n")[2:] if status else []
            if sum(1 for p in players if p) >= 3:
                break
            time.sleep(0.25)
        full = run(client, server, ["--name", "Three", "--frames", "10"])
        check("refused Server is full." in full, "a full server says so: %r" % full)
        check(sorted(p.split(" ", 2)[2] for p in players if p) == ['"One"', '"Two"', '"UnnamedPlayer"'], "status lists all three: %r" % players)
        first.lines()
        second.lines()
        # The slots they leave stay taken while they are zombies.
        time.sleep(5.0)

        for args, text in ((["--protocol", "85"], "refused Server uses protocol version 86 (yours is 85)."),
                           (["--no-challenge"], "refused [err_dialog]No or bad challenge for address."),
                           (["--reuse-challenge", "--frames", "5"], "refused [err_dialog]No or bad challenge for address.")):
            lines = run(client, server, args + ["--name", "Refused"])
            check(text in lines, "%r gets %r: %r" % (args, text, lines[:6]))
    finally:
        end_peers()
        server.close()


def banned(engine, client):
    server = Server(engine, ["-set", "server.private", "0", "-set", "g_banIPs", "127.0.0.1"])
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        lines = run(client, server, ["--name", "Banned"])
        check("refused [err_dialog]You are banned from this server." in lines, "the game refuses a banned address: %r" % lines)
    finally:
        server.close()


NEXUIZ_DATA_PAK = "/usr/share/games/nexuiz/data/data.pk3"


def real_map(engine, client):
    with tempfile.TemporaryDirectory() as paks:
        os.symlink(NEXUIZ_DATA_PAK, os.path.join(paks, "nexuiz-data.lgy"))
        server = Server(engine, ["-set", "server.private", "0", "-pakpath", paks, "-set", "fs_legacypaks", "1",
                                 "-set", "vm.sgame.type", "3"], "toxic")
        try:
            check(server.wait_ready(b"ping"), "the server runs toxic")
            lines = run(client, server, ["--name", "Visitor", "--frames", "150"])
            moves = snapshots(lines)
            check(len(moves) > 20, "snapshots arrive on toxic: %d" % len(moves))
            heights = {round(origin[2], 1) for _, origin in moves[-10:]}
            check(len(heights) == 1, "the player lands on the map's floor: %r" % [o for _, o in moves[-10:]])
        finally:
            end_peers()
            server.close()


def main():
    engine, client = sys.argv[1], sys.argv[2]
    if "--real-map" in sys.argv:
        if not os.access(NEXUIZ_DATA_PAK, os.R_OK):
            print("no Nexuiz data: skipped")
            return 0
        return run_checks([lambda: real_map(engine, client)], 170)
    return run_checks([lambda: joining(engine, client), lambda: banned(engine, client)], 170)


if __name__ == "__main__":
    sys.exit(main())
