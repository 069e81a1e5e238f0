#!/usr/bin/python3
"""An RFC 3161 time-stamping service on loopback for the signing test: each query posted to
it is answered by `openssl ts -reply` with the test's own authority. Prints its URL, then
serves until it is killed.

  time_stamp_server.py CONFIG SIGNER KEY CHAIN
"""

import http.server
import os
import subprocess
import sys
import tempfile

CONFIG, SIGNER, KEY, CHAIN = sys.argv[1:5]
# A query is a hash and a few fields; anything larger is not one.
LIMIT = 64 * 1024


class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if self.headers.get("Content-Type") != "application/timestamp-query" \
                or not 0 < length <= LIMIT:
            self.send_error(400)
            return
        with tempfile.TemporaryDirectory() as work:
            query = os.path.join(work, "query.tsq")
            reply = os.path.join(work, "reply.tsr")
            with open(query, "wb") as out:
                out.write(self.rfile.read(length))
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", query,
                 "-signer", SIGNER, "-inkey", KEY, "-chain", CHAIN, "-out", reply],
                capture_output=True, timeout=30, check=False)
            if made.returncode != 0:
                self.send_error(500)
                return
            with open(reply, "rb") as answer:
                body = answer.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(f"http://127.0.0.1:{server.server_port}/", flush=True)
server.serve_forever()
