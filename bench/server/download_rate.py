#!/usr/bin/env python3
"""In-band download of a 4 MB pak by a scripted client on another network (the network namespaces of the
server's remote-peer test), at sv_dl_maxRate 25000 and 42000 with snapshotMsec 50: bytes per second beside
the nominal rate, and how many blocks came more than once.

usage: download_rate.py PATH_TO_ASHGROVE PATH_TO_SCRIPTED_CLIENT [BYTES]   (needs root and iproute2)
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "engine", "server"))
import netns_peer as ns  # noqa: E402

PAK = "dl-rate_1.0.vsk"
SIZE = int(sys.argv[3]) if len(sys.argv) > 3 else 4 * 1024 * 1024


def measure(engine, client, paks, rate):
    server = ns.start(engine, ["-set", "server.private", "0", "-set", "sv_lanForceRate", "0", "-set", "sv_wwwDownload", "0",
                               "-set", "sv_dl_maxRate", str(rate), "-set", "vm.sgame.type", "3", "-pakpath", paks])
    try:
        if not server.wait_ready(b"ping"):
            return "rate %d: the server did not start" % rate
        args = [client, "--server", "%s:%d" % (ns.SERVER_ADDRESS, server.port), "--bind", ns.PEER_ADDRESSES[0], "--rate", "90000",
                "--download", PAK, "--frames", "100000000"]
        out = subprocess.run(args, stdout=subprocess.PIPE, text=True, timeout=SIZE // rate * 3 + 60, start_new_session=True).stdout
        took = re.search(r"^download took (\d+) resent (\d+)$", out, re.M)
        whole = re.search(r"^download %s (\d+) " % re.escape(PAK), out, re.M)
        if not took or not whole:
            return "rate %d: no download: %r" % (rate, out.splitlines()[-3:])
        seconds = int(took.group(1)) / 1000.0
        speed = int(whole.group(1)) / seconds
        return "rate %6d: %8.0f bytes/s in %.1f s = %.2fx nominal, %s blocks resent" % (rate, speed, seconds, speed / rate, took.group(2))
    finally:
        server.close()


def main():
    if os.geteuid() != 0:
        print("needs root for the network namespaces")
        return 1
    engine, client = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as paks:
        with zipfile.ZipFile(os.path.join(paks, PAK), "w", zipfile.ZIP_STORED) as pak:
            pak.writestr("data/noise.bin", os.urandom(SIZE - 200))
        try:
            ns.make_namespaces()
            ns.enter_peer_namespace()
            for rate in (25000, 42000):
                print(measure(engine, client, paks, rate), flush=True)
        finally:
            ns.remove_namespaces()
    return 0


if __name__ == "__main__":
    sys.exit(main())
