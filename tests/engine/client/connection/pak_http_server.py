#!/usr/bin/env python3
"""A web pak server for the client's HTTP download tests, on 127.0.0.1 at a free port.

usage: pak_http_server.py PORT_FILE HEADER_LOG
Writes its port into PORT_FILE once it listens; appends "path|User-Agent|Referer" per request to HEADER_LOG.
Paths: /ok/PAKSERVER and /bad/PAKSERVER (the check file), /ok/<name> per the table below.
"""
import http.server
import sys
import time

PORT_FILE, HEADER_LOG = sys.argv[1], sys.argv[2]
BODY = b"0123456789"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, body, length=None, code=200):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        with open(HEADER_LOG, "a") as log:
            log.write("%s|%s|%s\n" % (self.path, self.headers.get("User-Agent"), self.headers.get("Referer")))
        if self.path == "/ok/PAKSERVER":
            self.send_body(b"ALLOW_UNRESTRICTED_DOWNLOAD\n")
        elif self.path == "/bad/PAKSERVER":
            self.send_body(b"ALLOW_NOTHING")
        elif self.path == "/ok/dlw_1.vsk":
            self.send_body(BODY)
        elif self.path == "/ok/long_1.vsk":
            self.send_body(BODY * 2)
        elif self.path == "/ok/short_1.vsk":
            self.send_body(BODY[:5], length=len(BODY))
            self.close_connection = True
        elif self.path == "/ok/stall_1.vsk":
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY[:2])
            self.wfile.flush()
            time.sleep(20)
        elif self.path == "/ok/empty_1.vsk":
            self.send_response(204)
            self.end_headers()
        else:
            self.send_error(404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
