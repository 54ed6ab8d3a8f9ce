#!/usr/bin/python3
"""The reads of a cold library scan done with Python's zipfile, for comparison.

For every .cbz of library/ and translated/: open it, list its entries, count the pages by
the page rule, read at most 64 KiB of ComicInfo.xml and decode it. Prints the time taken."""
import os
import sys
import time
import zipfile

IMAGE_EXTS = (".png", ".jpg", ".jpeg", ".webp", ".gif", ".avif")


def is_page(name):
    lower = name.lower()
    return not lower.startswith("__macosx") and not lower.endswith("/") and lower.endswith(IMAGE_EXTS)


def summarise(path):
    try:
        with zipfile.ZipFile(path) as zf:
            pages = sum(1 for n in zf.namelist() if is_page(n))
            xml = ""
            try:
                with zf.open("ComicInfo.xml") as f:
                    xml = f.read(65536).decode("utf-8")
            except (KeyError, UnicodeDecodeError):
                pass
            return pages, xml
    except (OSError, zipfile.BadZipFile):
        return 0, ""


def main():
    ws = sys.argv[1]
    start = time.perf_counter()
    books = 0
    for folder in ("library", "translated"):
        d = os.path.join(ws, folder)
        try:
            names = os.listdir(d)
        except OSError:
            continue
        for name in names:
            if name.startswith(".") or not name.lower().endswith(".cbz"):
                continue
            os.lstat(os.path.join(d, name))
            summarise(os.path.join(d, name))
            books += 1
    ms = (time.perf_counter() - start) * 1000
    print(f"python {books} books {ms:.2f} ms")


if __name__ == "__main__":
    main()
