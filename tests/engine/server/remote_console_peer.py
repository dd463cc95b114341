#!/usr/bin/env python3
"""Remote-console requests to a running server, built on plain sockets without the engine's code:
"rcon" in clear, "srcon" encrypted with AES-256 (each block on its own, n bytes of n as padding, the SHA-256
of the password as key) in PLAIN and CHALLENGE mode, and "rconinfo".

usage: remote_console_peer.py PATH_TO_ASHGROVE
"""
import base64
import hashlib
import os
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from peer_support import HEADER, Server, check, run_checks

PASSWORD = "secret"
# Past the 600 ms after which a refused request is answered again.
QUIET = 0.7


def encrypt(password, plaintext):
    pad = 16 - len(plaintext) % 16
    data = plaintext + bytes([pad]) * pad
    encryptor = Cipher(algorithms.AES(hashlib.sha256(password.encode()).digest()), modes.ECB()).encryptor()
    return base64.b64encode(encryptor.update(data) + encryptor.finalize()).decode()


def replies(server, request, wait=0.5):
    """Every datagram that answers request within wait seconds of silence."""
    server.sock.sendto(HEADER + request, (server.host, server.port))
    server.sock.settimeout(wait)
    out = []
    try:
        while True:
            data, _ = server.sock.recvfrom(65536)
            out.append(data)
    except OSError:
        pass
    return out


def printed(datagrams):
    """The text of "print" datagrams, or None when any datagram is something else."""
    texts = []
    for data in datagrams:
        if not data.startswith(HEADER + b"print\n"):
            return None
        texts.append(data[len(HEADER) + 6:].decode(errors="replace"))
    return texts


def is_status(datagrams):
    texts = printed(datagrams)
    return bool(texts) and "(begin server status)" in texts[0] and "(end server status)" in "".join(texts)


def error_reply(server, request):
    time.sleep(QUIET)
    got = replies(server, request)
    return got[0][len(HEADER):].decode(errors="replace") if len(got) == 1 else got


def console(engine):
    server = Server(engine, ["-set", "server.private", "0", "-set", "rcon.server.password", PASSWORD])
    try:
        check(server.wait_ready(b"ping"), "the server runs")
        check(encrypt(PASSWORD, b"status") == "f5Rz+dOTkasisz6sp81y1Q==", "the known answer of the cipher")

        time.sleep(QUIET)
        server.drain()
        check(is_status(replies(server, b"rcon secret status")), "plain rcon returns the status table")
        time.sleep(0.3)
        check(is_status(replies(server, b"srcon PLAIN f5Rz+dOTkasisz6sp81y1Q==")), "srcon PLAIN returns the status table")

        time.sleep(0.3)
        challenge = server.ask(HEADER + b"getchallenge")
        word = challenge[len(HEADER) + len(b"challengeResponse "):] if challenge else b""
        secured = b"srcon CHALLENGE " + encrypt(PASSWORD, word + b" status").encode()
        check(is_status(replies(server, secured)), "srcon CHALLENGE with a fresh challenge returns the status table")
        check(error_reply(server, secured) == "error\nMismatched challenge", "a challenge works once")

        # Refusals are answered only 600 ms after the previous request; within 180 ms nothing is even heard.
        time.sleep(QUIET)
        sent = time.time()
        server.send(HEADER + b"rcon wrong status")
        time.sleep(max(0.0, sent + 0.1 - time.time()))
        server.send(HEADER + b"rcon wrong status")
        # The ignored request reset the clock: a good one 100 ms after it (200 ms after the first) is ignored too.
        time.sleep(max(0.0, sent + 0.2 - time.time()))
        got = replies(server, b"rcon secret status", 0.5)
        check(got == [HEADER + b"error\nBad password"], "only the first of three requests 100 ms apart is answered: %r" % got)
        check(error_reply(server, b"srcon PLAIN @@notbase64@@") == "error\nInvalid Base64 string", "bad Base64 is refused")
        check(error_reply(server, b"srcon PLAIN " + encrypt("other", b"status").encode()) in
              ("error\nError during decryption", "error\nBad password"), "a command under another key is refused")
        garbage = b"srcon PLAIN " + encrypt(PASSWORD, b"\x00\x07status").encode()
        check(error_reply(server, garbage) == "error\nError during decryption", "a plaintext with control bytes is refused")
        check(error_reply(server, b"srcon SIDEWAYS " + encrypt(PASSWORD, b"status").encode()) == "error\nUnknown secure protocol",
              "an unknown mode is refused")
        check(error_reply(server, b"rcon secret") == "error\nInvalid command", "a request without a command is refused")

        # A weak protocol is refused once the server asks for more; encryption still works.
        time.sleep(QUIET)
        check(printed(replies(server, b"rcon secret set rcon.server.secure 1")) is not None, "the server takes the setting")
        check(error_reply(server, b"rcon secret status") == "error\nWeak security", "plain rcon is weak at secure 1")
        time.sleep(QUIET)
        check(is_status(replies(server, b"srcon PLAIN f5Rz+dOTkasisz6sp81y1Q==")), "srcon PLAIN still works at secure 1")
        time.sleep(0.3)
        info = replies(server, b"rconinfo")
        check(info == [HEADER + b"rconInfoResponse\n\\challenge\\0\\encryption\\AES256\\key\\SHA256\\secure\\1\\timeout\\5\n"],
              "rconinfo names what the server demands: %r" % info)
        time.sleep(0.3)
        replies(server, b"srcon PLAIN " + encrypt(PASSWORD, b"set rcon.server.secure 0").encode())
        time.sleep(0.3)
        info = replies(server, b"rconinfo")
        check(info == [HEADER + b"rconInfoResponse\n\\challenge\\0\\encryption\\AES256\\key\\SHA256\\secure\\0\\timeout\\5\n"],
              "rconinfo with the defaults: %r" % info)

        # A script of 40,000 bytes of echo lines comes back in several datagrams, each of whole lines.
        lines = ["line %04d %s" % (i, "x" * 40) for i in range(800)]
        os.makedirs(os.path.join(server.home.name, "config"), exist_ok=True)
        with open(os.path.join(server.home.name, "config", "long.cfg"), "w") as script:
            script.write("".join("echo %s\n" % line for line in lines))
        time.sleep(0.3)
        texts = printed(replies(server, b"rcon secret exec long.cfg", 1.0))
        check(texts is not None and len(texts) >= 2, "a long output takes several datagrams: %r" % (texts and len(texts)))
        if texts:
            check(all(text.endswith("\n") for text in texts), "each datagram holds whole lines")
            received = [line.rstrip() for text in texts for line in text.split("\n") if line.startswith("line ")]
            check(received == lines, "every line arrives once, in order")
    finally:
        server.close()


def private_console(engine):
    # A private server runs good requests but never explains a refusal, and keeps rconinfo to itself.
    server = Server(engine, ["-set", "rcon.server.password", PASSWORD])
    try:
        check(server.wait_ready(b"getchallenge"), "the server runs")
        time.sleep(QUIET)
        server.drain()
        check(is_status(replies(server, b"rcon secret status")), "rcon works on a private server")
        check(error_reply(server, b"rcon wrong status") == [], "no refusal reply from a private server")
        time.sleep(0.3)
        check(replies(server, b"rconinfo", 0.3) == [], "no rconinfo from a private server")
    finally:
        server.close()


def main():
    engine = sys.argv[1]
    return run_checks([lambda: console(engine), lambda: private_console(engine)], 110)


if __name__ == "__main__":
    sys.exit(main())
