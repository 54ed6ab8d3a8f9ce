#!/usr/bin/python3
# The gallery site's user endpoint on 127.0.0.1: the port it listens on is its first line.
# Every request is written down (path, Authorization headers, user agent) in the file named
# by its argument. The key decides the answer: "good" 200 with a name, "numeric" 200 with a
# number for a name, "notjson" 200 with a page, "forbidden" 403, "busy" 503, else 401.
import http.server, json, sys

log = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        auth = self.headers.get_all("Authorization") or []
        with open(log, "a") as f:
            f.write(json.dumps({"path": self.path, "auth": auth,
                                "agent": self.headers.get("User-Agent", "")}) + "\n")
        key = auth[0][4:] if len(auth) == 1 and auth[0].startswith("Key ") else ""
        replies = {
            "good": (200, json.dumps({"id": 1, "username": "alice"})),
            "numeric": (200, json.dumps({"username": 7})),
            "notjson": (200, "<html>hello</html>"),
            "forbidden": (403, json.dumps({"error": "forbidden"})),
            "busy": (503, "try later"),
        }
        status, body = replies.get(key, (401, json.dumps({"error": "bad key"})))
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
