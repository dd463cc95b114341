#!/usr/bin/env python3
"""A fake master server on 127.0.0.1 and [::1], one port for both: it records each heartbeat with its family,
answers "heartbeat Ashgrove" with "getinfo CHALLENGE" and checks the server's "infoResponse" (its keys, the
echoed challenge, and "challenge2" once both families asked), and prints one summary line per event.

usage: fake_master.py [SECONDS]   (standalone: prints its port, then its events for that long)
"""
import os
import select
import socket
import sys
import threading
import time

from peer_support import scaled

HEADER = b"\xff\xff\xff\xff"
INFO_KEYS = ("challenge", "protocol", "hostname", "serverload", "mapname", "clients", "bots", "sv_maxclients", "gamename")


def info_map(text):
    parts = text.split("\\")
    return dict(zip(parts[1::2], parts[2::2]))


class FakeMaster:
    def __init__(self):
        for _ in range(20):
            self.v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.v4.bind(("127.0.0.1", 0))
            self.port = self.v4.getsockname()[1]
            self.v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            try:
                self.v6.bind(("::1", self.port))
                break
            except OSError:
                self.v4.close()
                self.v6.close()
        self.lock = threading.Lock()
        self.events = []        # (time, kind, family, detail)
        self.asked = {}         # family -> the challenge last sent
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping = True
        self.thread.join()
        self.v4.close()
        self.v6.close()

    def record(self, kind, family, detail=""):
        with self.lock:
            self.events.append((time.time(), kind, family, detail))
        print("master: %s %s %s" % (kind, family, detail), flush=True)

    def count(self, kind, family=None, since=0.0):
        with self.lock:
            return sum(1 for t, k, f, _ in self.events if k == kind and (family is None or f == family) and t >= since)

    def details(self, kind):
        with self.lock:
            return [(f, d) for _, k, f, d in self.events if k == kind]

    def wait_for(self, kind, family, since, count=1, seconds=10.0):
        deadline = time.time() + scaled(seconds)
        while time.time() < deadline:
            if self.count(kind, family, since) >= count:
                return True
            time.sleep(0.05)
        return False

    def run(self):
        while not self.stopping:
            ready, _, _ = select.select([self.v4, self.v6], [], [], 0.1)
            for sock in ready:
                data, sender = sock.recvfrom(65536)
                self.handle(sock, "IPv4" if sock is self.v4 else "IPv6", data, sender)

    def handle(self, sock, family, data, sender):
        if not data.startswith(HEADER):
            self.record("junk", family, repr(data[:40]))
            return
        text = data[4:].decode(errors="replace")
        if text == "heartbeat Ashgrove\n":
            self.record("heartbeat", family)
            challenge = os.urandom(6).hex()
            self.asked[family] = challenge
            sock.sendto(HEADER + b"getinfo " + challenge.encode(), sender)
        elif text == "heartbeat Ashgrove-dead\n":
            self.record("dead", family)
        elif text.startswith("infoResponse\n"):
            info = info_map(text[len("infoResponse\n"):])
            missing = [key for key in INFO_KEYS if key not in info]
            echoed = info.get("challenge") == self.asked.get(family)
            others = [challenge for f, challenge in self.asked.items() if f != family]
            second = "challenge2" in info and info["challenge2"] in others
            self.record("info", family, "keys %s challenge %s%s" % ("ok" if not missing else "missing " + ",".join(missing),
                                                                      "echoed" if echoed else "wrong", " challenge2" if second else ""))
        else:
            self.record("other", family, repr(text[:60]))


if __name__ == "__main__":
    master = FakeMaster()
    print("port %d" % master.port, flush=True)
    time.sleep(float(sys.argv[1]) if len(sys.argv) > 1 else 30)
    master.close()
