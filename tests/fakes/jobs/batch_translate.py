#!/usr/bin/python3
# Stands in for the engine's batch script: writes down its arguments, working folder and the
# variables it was handed, then prints what FAKE_ENGINE_MODE asks for:
#   lines (default)  a fixed mix of lines on both streams, exit FAKE_ENGINE_STATUS
#   wait             "ready", then waits for the file FAKE_RELEASE (20 s at most)
#   flood            FAKE_ENGINE_LINES numbered lines as fast as it can
#   book             translates the --file book as the real engine reports it: progress records
#                    for each page (FAKE_PAGE_SECS apart), then the translation in MIT_OUTPUT_DIR;
#                    (or the number in the file FAKE_PAGE_SECS_FILE); a book whose name holds
#                    "Fails" warns, keeps a page, logs an error and exits 1; the number in the
#                    file FAKE_LOG_LINES_FILE, when it exists, is how many numbered lines it
#                    prints before its first page
#   bench            FAKE_ENGINE_SECS of FAKE_ENGINE_RATE lines a second, every tenth a progress record
# A book run whose FAKE_ENGINE_HELPER file exists first starts a helper of its own that holds none
# of its streams (`sleep 300`, as a model server would stay) and writes the helper's id beside it
# (FAKE_ENGINE_HELPER + ".pid"): only the end of the whole group ends the helper.
import json, os, subprocess, sys, time, zipfile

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
elif mode == "book":
    def progress(**record):
        print("@@PROGRESS " + json.dumps(record), flush=True)

    helper = os.environ.get("FAKE_ENGINE_HELPER", "")
    if helper and os.path.exists(helper):
        h = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(helper + ".pid", "w") as f:
            f.write(str(h.pid))
    book = sys.argv[sys.argv.index("--file") + 1]
    name = os.path.basename(book)
    with zipfile.ZipFile(book) as z:
        pages = [n for n in z.namelist() if n.lower().endswith((".jpg", ".png"))]
    secs = float(os.environ.get("FAKE_PAGE_SECS", "0.3"))
    if os.environ.get("FAKE_PAGE_SECS_FILE"):  # a test can change the pace between runs
        with open(os.environ["FAKE_PAGE_SECS_FILE"]) as f:
            secs = float(f.read())
    progress(stage="file-start", file=name)
    progress(stage="loading", pages=len(pages))
    lines_file = os.environ.get("FAKE_LOG_LINES_FILE", "")
    if lines_file and os.path.exists(lines_file):
        with open(lines_file) as f:
            many = int(f.read())
        out_bytes = sys.stdout.buffer
        for i in range(1, many + 1):
            out_bytes.write(b"log line %d of the run\n" % i)
        out_bytes.flush()
    fails = "Fails" in name
    for i in range(1, len(pages) + 1):
        progress(stage="page", page=i, pages=len(pages))
        progress(stage="detecting", page=i, pages=len(pages))
        print(f"reading bubbles of page {i}", flush=True)
        if fails and i == 2:
            progress(stage="warning", code="timeout", text="The model took too long to answer", message="read timed out after 60 s", page=i)
        progress(stage="translating", page=i, pages=len(pages), translated=0)
        time.sleep(secs)
        progress(stage="rendering", page=i, pages=len(pages))
    if fails:
        progress(stage="kept-original", pagesKept=["002"], count=1)
        print("[ERROR] The translator gave up on this book", flush=True)
        progress(stage="file-done", ok=False)
        sys.exit(1)
    stem = name[:-4]
    out = stem.replace("[JP]", "[EN (AI)]") if "[JP]" in stem else stem + " [EN (AI)]"
    target = os.path.join(os.environ["MIT_OUTPUT_DIR"], out + ".cbz")
    with zipfile.ZipFile(book) as src, zipfile.ZipFile(target + ".part", "w") as dst:
        for n in src.namelist():
            dst.writestr(n, src.read(n))
    os.rename(target + ".part", target)
    print("✓ translated " + name, flush=True)
    progress(stage="file-done", ok=True)
elif mode == "bench":
    rate = int(os.environ.get("FAKE_ENGINE_RATE", "200"))
    until = time.time() + float(os.environ.get("FAKE_ENGINE_SECS", "60"))
    pages = 400
    i = 0
    start = time.time()
    while time.time() < until:
        i += 1
        if i % 10 == 0:
            page = min(pages, i // 10)
            progress_line = {"stage": "translating", "page": page, "pages": pages, "sent": time.time()}
            out.write(("@@PROGRESS " + json.dumps(progress_line) + "\n").encode())
        else:
            out.write(b"engine line %d of the benchmark run\n" % i)
        out.flush()
        next_at = start + i / rate
        delay = next_at - time.time()
        if delay > 0:
            time.sleep(delay)
