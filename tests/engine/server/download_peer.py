#!/usr/bin/env python3
"""Scripted clients download paks from a running server over UDP on 127.0.0.1: in-band blocks with their
window and resend, the refusals, and redirects to an HTTP server (python3 -m http.server on the pak folder)
with the fallback address after a bad checksum.

usage: download_peer.py PATH_TO_ASHGROVE PATH_TO_SCRIPTED_CLIENT
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

from peer_support import HEADER, Server, check, die_with_parent, end_group, free_port, run_checks, scaled
from clients_peer import Peer, end_peers

PAK = "dl-test_1.0.vsk"


def make_pak(folder):
    """A zip pak of about 40 KiB that does not compress: 20 blocks and a bit."""
    path = os.path.join(folder, PAK)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as pak:
        pak.writestr("data/noise.bin", os.urandom(40 * 1024 + 300))
    return path


def digest(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(data), hashlib.sha256(data).hexdigest()


class HttpServer:
    def __init__(self, folder):
        self.port = free_port()
        self.process = subprocess.Popen([sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1", "--directory", folder],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                                        preexec_fn=die_with_parent)
        self.base = "http://127.0.0.1:%d" % self.port

    def get(self, url):
        deadline = time.time() + scaled(15)
        while True:
            try:
                with urllib.request.urlopen(url, timeout=5) as reply:
                    return reply.read()
            except OSError:
                if time.time() > deadline:
                    return None
                time.sleep(0.2)

    def close(self):
        end_group(self.process)


def rcon(server, command):
    time.sleep(0.25)
    server.send(HEADER + b"rcon secret " + command.encode())
    time.sleep(0.1)


def fetch(client, server, name, *extra):
    return Peer(client, server, ["--name", "Fetcher", "--download", name, "--frames", "600", "--rate", "90000"] + list(extra)).lines()


def downloads(engine, client):
    paks = tempfile.TemporaryDirectory()
    pak = make_pak(paks.name)
    size, sha = digest(pak)
    plaza = os.path.join(os.path.dirname(engine), "pkg", "map-plaza_0.54.1.vsk")
    http = HttpServer(paks.name)
    server = Server(engine, ["-set", "server.private", "0", "-set", "rcon.server.password", "secret", "-pakpath", paks.name,
                             "-set", "sv_wwwDownload", "0", "-set", "sv_dl_maxRate", "100000"])
    try:
        check(server.wait_ready(b"ping"), "the server runs")

        lines = fetch(client, server, PAK)
        check("download %s %d %s" % (PAK, size, sha) in lines, "the pak arrives whole: %r" % lines[-3:])
        plaza_size, plaza_sha = digest(plaza)
        lines = fetch(client, server, "map-plaza_0.54.1.vsk")
        check("download map-plaza_0.54.1.vsk %d %s" % (plaza_size, plaza_sha) in lines, "the map pak arrives whole: %r" % lines[-3:])

        # Silent after the window: the oldest block comes again once a second has passed.
        lines = fetch(client, server, PAK, "--dl-silent")
        blocks = [(int(m.group(1)), int(m.group(2))) for m in (re.fullmatch(r"block (\d+) at (\d+)", l) for l in lines) if m]
        # Datagrams may be lost on a busy machine: the first round is whatever came before the first repeat.
        first_round = []
        for block, _ in blocks:
            if block in first_round:
                break
            first_round.append(block)
        check(first_round and first_round == sorted(first_round) and first_round[-1] <= 7,
              "the first window holds blocks 0 to 7: %r" % blocks[:10])
        again = [t for b, t in blocks[len(first_round):] if b == 0]
        check(again and blocks[0][0] == 0 and again[0] - blocks[0][1] >= 950, "block 0 is sent again after a second: %r" % blocks[:12])
        check(all(b < 8 for b, _ in blocks), "nothing past the window goes out unacknowledged")

        lines = fetch(client, server, PAK, "--dl-out-of-order")
        check(any(l.startswith("dropped") and "broken download" in l for l in lines), "an acknowledgement out of order drops the client: %r" % lines[-3:])

        lines = fetch(client, server, "nothing_1.0.vsk")
        check('abort File "nothing_1.0.vsk" not found on server for autodownloading.' in lines, "an unknown pak: %r" % lines[-3:])
        lines = fetch(client, server, "../../etc/passwd")
        check(any(l.startswith("abort File") for l in lines), "a path is no pak name: %r" % lines[-3:])

        rcon(server, "set sv_allowDownload 0")
        lines = fetch(client, server, PAK)
        check(any(l.startswith('abort Could not download "%s" because autodownloading is disabled' % PAK) for l in lines),
              "downloads can be turned off: %r" % lines[-4:])
        rcon(server, "set sv_allowDownload 1")

        # Redirects: the HTTP server gives the same bytes.
        rcon(server, "set sv_wwwDownload 1")
        # Quoted: "//" outside quotes starts a comment.
        rcon(server, 'set sv_wwwBaseURL "%s"' % http.base)
        lines = fetch(client, server, PAK)
        expected = "redirect %s/%s %d %d" % (http.base, PAK, size, len(http.base) + 1)
        check(expected in lines, "the client is sent to the base address: %r" % lines[-3:])
        body = http.get("%s/%s" % (http.base, PAK))
        check(body is not None and hashlib.sha256(body).hexdigest() == sha, "the redirect address serves the same bytes")

        # After a bad checksum the next request goes to the fallback address, or in-band without one.
        rcon(server, 'set sv_wwwFallbackURL "%s/mirror"' % http.base)
        lines = fetch(client, server, PAK, "--www", "chkfail")
        redirects = [l for l in lines if l.startswith("redirect ")]
        check(redirects == [expected, "redirect %s/mirror/%s %d %d" % (http.base, PAK, size, len(http.base) + 8)],
              "chkfail sends the next request to the fallback: %r" % redirects)
        rcon(server, "set sv_wwwFallbackURL \"\"")
        lines = fetch(client, server, PAK, "--www", "chkfail")
        check([l for l in lines if l.startswith("redirect ")] == [expected], "one redirect before the fallback")
        check("download %s %d %s" % (PAK, size, sha) in lines, "without a fallback the pak comes in-band: %r" % lines[-3:])
        lines = fetch(client, server, PAK, "--www", "done")
        check(expected in lines and not any(l.startswith("dropped") for l in lines), "a finished HTTP download ends cleanly")
    finally:
        end_peers()
        server.close()
        http.close()
        paks.cleanup()


def main():
    engine, client = sys.argv[1], sys.argv[2]
    return run_checks([lambda: downloads(engine, client)], 170)


if __name__ == "__main__":
    sys.exit(main())
