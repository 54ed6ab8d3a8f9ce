#!/usr/bin/python3
# Stands in for the engine's batch script: writes down its arguments, working folder and the
# variables it was handed, then prints what FAKE_ENGINE_MODE asks for:
#   lines (default)  a fixed mix of lines on both streams, exit FAKE_ENGINE_STATUS
#   wait             "ready", then waits for the file FAKE_RELEASE (20 s at most)
#   flood            FAKE_ENGINE_LINES numbered lines as fast as it can
import json, os, sys, time

record = os.environ.get("FAKE_RECORD_DIR")
if record:
    env = {k: v for k, v in os.environ.items() if k.startswith("MIT_") or k.startswith("OPENAI_")}
    with open(os.path.join(record, "calls.jsonl"), "a") as f:
        f.write(json.dumps({"prog": "engine", "pid": os.getpid(), "script": sys.argv[0], "argv": sys.argv[1:],
                            "cwd": os.getcwd(), "env": env}) + "\n")

mode = os.environ.get("FAKE_ENGINE_MODE", "lines")
out = sys.stdout.buffer
if mode == "lines":
    out.write(b'@@PROGRESS {"stage":"file-start","file":"a.cbz"}\n')
    out.write(b"plain line\r\n")
    out.write(b"\xff\xfe not text\n")
    out.write(b"\n")
    out.write(b"one\rtwo\rthree\n")
    out.flush()
    sys.stderr.write("engine warning\n")
    sys.stderr.flush()
    out.write(b"last without end")
    out.flush()
    sys.exit(int(os.environ.get("FAKE_ENGINE_STATUS", "0")))
elif mode == "wait":
    print("ready", flush=True)
    release = os.environ.get("FAKE_RELEASE", "")
    deadline = time.time() + 20
    while not os.path.exists(release) and time.time() < deadline:
        time.sleep(0.02)
    print("released", flush=True)
elif mode == "flood":
    n = int(os.environ.get("FAKE_ENGINE_LINES", "1000"))
    tag = os.environ.get("FAKE_ENGINE_TAG", "")
    chunk = []
    for i in range(n):
        chunk.append(b"%s %d\n" % (tag.encode(), i))
        if len(chunk) == 512:
            out.write(b"".join(chunk))
            chunk = []
    out.write(b"".join(chunk))
    out.flush()
