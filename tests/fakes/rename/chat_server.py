#!/usr/bin/python3
"""A stand-in for an OpenAI-compatible chat service, on 127.0.0.1.

Usage: chat_server.py SCRIPT LOG_DIR [TMP_DIR]

SCRIPT is a JSON file: {"models": {MODEL: REPLY, ...}, "default": REPLY, "list": BODY}.
A REPLY is an object; "replies": [REPLY, ...] answers successive requests for the model in
turn (the last one repeats). Its keys:
  delay          seconds to wait before answering
  status         HTTP status (200)
  body           the raw body to send
  content        the message content of a chat completion; "content": null sends null
  finish_reason  of the chat completion ("stop")
  names          {"1": "Name", ...}: a clean array of {"id": 1, "name": ...} as content
  echo           a prefix: names every book of the request prefix + its title (or file)
  drop           close the connection without any answer
GET /.../models answers "list" (default {"data": []}), or the raw text "list_body".

Every request is logged to LOG_DIR/requests.jsonl (method, path, headers, model) with its
body bytes in LOG_DIR/<seq>.body; with TMP_DIR, the request body files present there while
the request is handled are logged with their modes. The port goes to standard output.
"""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = json.load(open(sys.argv[1], encoding="utf-8"))
LOG_DIR = sys.argv[2]
TMP_DIR = sys.argv[3] if len(sys.argv) > 3 else None
LOCK = threading.Lock()
STATE = {"seq": 0, "turns": {}}


def reply_for(model):
    spec = SCRIPT.get("models", {}).get(model, SCRIPT.get("default", {"status": 404, "body": "{}"}))
    replies = spec.get("replies")
    if replies is None:
        return spec
    with LOCK:
        turn = STATE["turns"].get(model, 0)
        STATE["turns"][model] = turn + 1
    return replies[min(turn, len(replies) - 1)]


def completion(content, finish_reason):
    return json.dumps({"choices": [{"message": {"role": "assistant", "content": content},
                                    "finish_reason": finish_reason}]})


def books_of(request):
    for message in request.get("messages", []):
        if message.get("role") == "user":
            return json.loads(message["content"])
    return []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, body, model):
        body_files = []
        if TMP_DIR:
            for name in sorted(os.listdir(TMP_DIR)):
                if name.startswith("kobarin-rename-"):
                    st = os.lstat(os.path.join(TMP_DIR, name))
                    body_files.append({"name": name, "mode": st.st_mode & 0o7777})
        with LOCK:
            STATE["seq"] += 1
            seq = STATE["seq"]
            with open(os.path.join(LOG_DIR, "%d.body" % seq), "wb") as f:
                f.write(body)
            entry = {"seq": seq, "method": self.command, "path": self.path, "model": model,
                     "headers": {k.lower(): v for k, v in self.headers.items()},
                     "body_files": body_files, "time": time.time()}
            with open(os.path.join(LOG_DIR, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def answer(self, status, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record(b"", None)
        if self.path.endswith("/models") and "list_body" in SCRIPT:
            self.answer(200, SCRIPT["list_body"])
        elif self.path.endswith("/models"):
            self.answer(200, json.dumps(SCRIPT.get("list", {"data": []})))
        else:
            self.answer(404, json.dumps({"error": {"message": "no such path"}}))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            request = json.loads(body)
        except ValueError:
            request = {}
        model = request.get("model")
        self.record(body, model)
        spec = reply_for(model)
        time.sleep(spec.get("delay", 0))
        if spec.get("drop"):
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if "body" in spec:
            self.answer(spec.get("status", 200), spec["body"])
            return
        reason = spec.get("finish_reason", "stop")
        if "names" in spec:
            content = json.dumps([{"id": int(k), "name": v} for k, v in spec["names"].items()])
        elif "echo" in spec:
            content = json.dumps([{"id": b["id"], "name": spec["echo"] + b.get("title", b.get("file", ""))}
                                  for b in books_of(request)])
        else:
            content = spec.get("content", "")
        self.answer(spec.get("status", 200), completion(content, reason))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


def main():
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
