#!/usr/bin/env python3
"""A game peer written apart from the engine: answers every datagram with b"echo " + data.

usage: udp_peer.py HOST COUNT
Prints the bound port, then answers COUNT datagrams (or gives up after 20 s).
"""
import signal
import socket
import sys

signal.alarm(20)
host, count = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ":" in host else socket.AF_INET
sock = socket.socket(family, socket.SOCK_DGRAM)
sock.bind((host, 0))
print(sock.getsockname()[1], flush=True)
for _ in range(count):
    data, source = sock.recvfrom(65536)
    sock.sendto(b"echo " + data, source)
