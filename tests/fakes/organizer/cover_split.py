#!/usr/bin/env python3
"""Stand-in for the engine's cover tool: BOOK OUTPUT CUT FIRST OTHER.

Copies BOOK to OUTPUT with its first page written twice (as the two halves), unless
KOBARIN_FAKE_COVER says otherwise:
  fail-lines   several lines on standard error, blank lines after the last, exit 1
  fail-silent  exit 1 and say nothing
  fail-long    some MiB of lines on standard error, the last of 1 MiB without a line feed, exit 1
  same-pages   exit 0 with a book that has no page more
  not-a-zip    exit 0 with a file that isn't an archive
  nothing      exit 0 without writing anything
Every mode but fail-silent writes something at OUTPUT first, so a caller that fails to clean
up after the tool shows. The arguments go to KOBARIN_FAKE_COVER_ARGS when it is set.
"""

import json
import os
import sys
import zipfile


def main(argv):
    mode = os.environ.get("KOBARIN_FAKE_COVER", "")
    record = os.environ.get("KOBARIN_FAKE_COVER_ARGS")
    if record:
        with open(record, "w") as f:
            json.dump(argv, f)
    book, output = argv[0], argv[1]
    if mode == "fail-silent":
        return 1
    if mode == "nothing":
        return 0
    with open(output, "wb") as f:
        f.write(b"partial")
    if mode == "fail-lines":
        sys.stderr.write("Working...\nstill working\n  The cover is too narrow to cut.  \n\n  \n")
        return 1
    if mode == "fail-long":
        for _ in range(64):
            sys.stderr.write("noise\n" * 50000)
        sys.stderr.write("x" * (1 << 20))
        return 1
    if mode == "not-a-zip":
        return 0
    with zipfile.ZipFile(book) as source, zipfile.ZipFile(output, "w") as target:
        names = sorted(n for n in source.namelist() if n.lower().endswith((".jpg", ".png")))
        for info in source.infolist():
            data = source.read(info)
            target.writestr(info, data)
            if names and info.filename == names[0] and mode != "same-pages":
                target.writestr(names[0] + "~.jpg", data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
