#!/usr/bin/python3
"""smsgw: stand-in for the SMS gateways, for tests.

Answers every request on 127.0.0.1 over HTTP (--http-port) and, with --cert
and --key, over HTTPS (--https-port), as DIR/answers.json says, and records
each request in DIR/requests.jsonl.

DIR/answers.json (read at each request; absent means 200 with body "OK") is
a list of answers; request N gets answer N, the last one repeating:
  {"status": 200, "body": "text"}     a status and a body
  {"silent": true}                    reads the request, never answers, and
                                      holds the connection until the client
                                      gives up (at most 120 s)
A request record is one JSON object a line:
  {"scheme", "method", "path", "query" (raw, as sent), "fields" (the query
   decoded as UTF-8, a list of [name, value]), "headers" (list of
   [name, value]), "body"}
"""
import argparse
import http.server
import json
import os
import select
import ssl
import sys
import threading
import urllib.parse

REASONS = {200: "OK", 500: "Internal Server Error"}


class Gateway:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0

    def next_answer(self):
        with self.lock:
            n = self.count
            self.count += 1
        try:
            with open(os.path.join(self.folder, "answers.json"), encoding="utf-8") as f:
                answers = json.load(f)
        except FileNotFoundError:
            return {"status": 200, "body": "OK"}
        return answers[min(n, len(answers) - 1)]

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock, open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(line)


def make_handler(gateway, scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        timeout = 30

        def log_message(self, fmt, *args):
            sys.stdout.write("smsgw: %s %s\n" % (scheme, fmt % args))
            sys.stdout.flush()

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            url = urllib.parse.urlsplit(self.path)
            gateway.record({
                "scheme": scheme,
                "method": self.command,
                "path": url.path,
                "query": url.query,
                "fields": urllib.parse.parse_qsl(url.query, keep_blank_values=True, errors="replace"),
                "headers": list(self.headers.items()),
                "body": body.decode("utf-8", "replace"),
            })
            a = gateway.next_answer()
            if a.get("silent"):
                select.select([self.connection], [], [], 120)
                self.close_connection = True
                return
            status = int(a.get("status", 200))
            data = a.get("body", "").encode("utf-8")
            self.send_response(status, REASONS.get(status))
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = answer
        do_POST = answer

    return Handler


def main():
    p = argparse.ArgumentParser(description="SMS gateway stand-in for tests (HTTP and HTTPS on 127.0.0.1).")
    p.add_argument("--dir", required=True, help="folder of answers.json and requests.jsonl")
    p.add_argument("--http-port", type=int, default=8009)
    p.add_argument("--https-port", type=int, default=8443)
    p.add_argument("--cert", help="server certificate (PEM); with --key turns HTTPS on")
    p.add_argument("--key", help="its private key (PEM)")
    args = p.parse_args()

    gateway = Gateway(args.dir)
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", args.http_port), make_handler(gateway, "http"))]
    if args.cert and args.key:
        tls = http.server.ThreadingHTTPServer(("127.0.0.1", args.https_port), make_handler(gateway, "https"))
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        # the handshake runs in the request thread, so a client that never
        # completes one cannot stall the accept loop
        tls.socket = ctx.wrap_socket(tls.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(tls)
    for s in servers:
        s.daemon_threads = True
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("smsgw: listening", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
