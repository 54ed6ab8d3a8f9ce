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
  slow         a second later, a book whose first page is the last page's picture (no longer
               wide), with the wide page after it
Every mode but fail-silent writes something at OUTPUT first, so a caller that fails to clean
up after the tool shows. The arguments go to KOBARIN_FAKE_COVER_ARGS when it is set; a command
given in KOBARIN_FAKE_COVER_MEANWHILE (a JSON list) runs to its end before anything is written,
as something else the user does while the tool works.
"""

import json
import os
import subprocess
import sys
import time
import zipfile


def main(argv):
    mode = os.environ.get("KOBARIN_FAKE_COVER", "")
    record = os.environ.get("KOBARIN_FAKE_COVER_ARGS")
    if record:
        with open(record, "w") as f:
            json.dump(argv, f)
    book, output = argv[0], argv[1]
    meanwhile = os.environ.get("KOBARIN_FAKE_COVER_MEANWHILE")
    if meanwhile:
        subprocess.run(json.loads(meanwhile), check=True, stdout=subprocess.DEVNULL)
    if mode == "slow":
        time.sleep(1)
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
            if mode == "slow" and info.filename == names[0]:
                target.writestr(info, source.read(names[-1]))
            else:
                target.writestr(info, data)
            if names and info.filename == names[0] and mode != "same-pages":
                target.writestr(names[0] + "~.jpg", data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
