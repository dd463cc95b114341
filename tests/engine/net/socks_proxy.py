#!/usr/bin/env python3
"""A SOCKS5 stand-in (RFC 1928 with RFC 1929 login) for one client, with malformed-reply modes.

usage: socks_proxy.py MODE LOGFILE [USER PASSWORD]
Prints "TCPPORT UDPPORT" once listening on 127.0.0.1. Writes what the client sent to LOGFILE:
"greeting HEX", "login HEX", "associate HEX", "relay HOST PORT HEADERHEX PAYLOADHEX" (one line each).
Modes: ok, auth, short-greeting, long-greeting, bad-version, deny-method, auth-fail,
short-associate, associate-denied, associate-domain.
Relaying: a client datagram goes to its header's destination; a datagram from anyone else
goes to the client with a header naming its sender. A far peer sending b"domain" or b"short"
makes the relay send the client a datagram with address type 3, or a 6-byte datagram.
"""
import select
import signal
import socket
import struct
import sys

signal.alarm(20)


def quiet_end(kind, value, trace):
    # The engine hanging up in the middle of a handshake is part of the tests.
    if issubclass(kind, (EOFError, ConnectionError)):
        sys.exit(0)
    sys.__excepthook__(kind, value, trace)


sys.excepthook = quiet_end
mode, logpath = sys.argv[1], sys.argv[2]
user = sys.argv[3].encode() if len(sys.argv) > 3 else b""
password = sys.argv[4].encode() if len(sys.argv) > 4 else b""
log = open(logpath, "w", buffering=1)

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
relay.bind(("127.0.0.1", 0))
print(listener.getsockname()[1], relay.getsockname()[1], flush=True)


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def finish(conn, reply):
    conn.sendall(reply)
    conn.close()
    sys.exit(0)


conn, _ = listener.accept()
head = read_exact(conn, 2)
methods = read_exact(conn, head[1])
log.write("greeting %s\n" % (head + methods).hex())
if mode == "short-greeting":
    finish(conn, b"\x05")
if mode == "long-greeting":
    finish(conn, b"\x05\x00\x00")
if mode == "bad-version":
    finish(conn, b"\x04\x00")
if mode == "deny-method":
    finish(conn, b"\x05\xff")

if mode in ("auth", "auth-fail"):
    conn.sendall(b"\x05\x02")
    version, ulen = read_exact(conn, 2)
    name = read_exact(conn, ulen)
    plen = read_exact(conn, 1)[0]
    secret = read_exact(conn, plen)
    log.write("login %s\n" % (bytes([version, ulen]) + name + bytes([plen]) + secret).hex())
    if mode == "auth-fail" or name != user or secret != password:
        finish(conn, b"\x01\x01")
    conn.sendall(b"\x01\x00")
else:
    conn.sendall(b"\x05\x00")

request = read_exact(conn, 10)
log.write("associate %s\n" % request.hex())
relay_port = relay.getsockname()[1]
if mode == "short-associate":
    finish(conn, b"\x05\x00\x00\x01\x7f\x00")
if mode == "associate-denied":
    finish(conn, b"\x05\x02")
if mode == "associate-domain":
    finish(conn, b"\x05\x00\x00\x03\x09localhost" + struct.pack("!H", relay_port))
# Sent in two pieces: a reply may arrive split over several reads.
conn.sendall(b"\x05\x00\x00\x01\x7f")
conn.sendall(b"\x00\x00\x01" + struct.pack("!H", relay_port))

client = None
while True:
    readable, _, _ = select.select([relay, conn], [], [])
    if conn in readable and not conn.recv(64):
        break
    if relay not in readable:
        continue
    data, source = relay.recvfrom(65536)
    if client is None or source == client:
        client = source
        host = socket.inet_ntoa(data[4:8])
        port = struct.unpack("!H", data[8:10])[0]
        log.write("relay %s %d %s %s\n" % (host, port, data[:10].hex(), data[10:].hex()))
        relay.sendto(data[10:], (host, port))
        continue
    header = b"\x00\x00\x00\x01" + socket.inet_aton(source[0]) + struct.pack("!H", source[1])
    if data == b"domain":
        header = b"\x00\x00\x00\x03\x09localhost" + struct.pack("!H", source[1])
    if data == b"short":
        relay.sendto(header[:6], client)
        continue
    relay.sendto(header + data, client)
