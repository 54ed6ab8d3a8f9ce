#!/usr/bin/python3
"""Writes the hostile books of bench/hostile.sh into FOLDER (a workspace):

  cover-normal-jpg.cbz   a 1200 x 1700 JPEG cover (Pillow), the everyday case
  cover-normal-png.cbz   the same picture as PNG
  cover-8000.cbz         an 8000 x 8000 black RGB PNG cover, large but still a cover
  cover-12000.cbz        a 12000 x 12000 black RGB PNG cover (some 400 KiB)
  cover-30000.cbz        a 30000 x 30000 black RGB PNG cover (some 2.6 MB)
  pages-bomb.cbz         two pages of 500 MiB of zeros each, honestly declared (1 MiB book)

    hostile_books.py FOLDER
"""
import io
import os
import random
import struct
import sys
import zipfile
import zlib


def png_of_zeros(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = bytes(1 + 3 * width)
    idat = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def normal_cover(fmt):
    from PIL import Image  # Debian's python3-pil
    rng = random.Random(1)
    im = Image.new("RGB", (1200, 1700))
    px = im.load()
    for y in range(0, 1700, 2):
        for x in range(0, 1200, 2):
            g = rng.randrange(24)
            c = (min(255, x * 200 // 1200 + g), min(255, y * 200 // 1700 + g), 180 + g)
            for dx in (0, 1):
                for dy in (0, 1):
                    px[x + dx, y + dy] = c
    out = io.BytesIO()
    im.save(out, fmt, **({"quality": 90} if fmt == "JPEG" else {}))
    return out.getvalue()


def zero_pages_book(path, count, size):
    # Written entry by entry from a stream, so the generator never holds a page either.
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        block = bytes(1 << 20)
        for i in range(count):
            with zf.open("%03d.png" % (i + 1), "w", force_zip64=False) as f:
                for _ in range(size // len(block)):
                    f.write(block)


def main():
    folder = sys.argv[1]
    lib = os.path.join(folder, "library")
    os.makedirs(lib, exist_ok=True)
    with open(os.path.join(folder, ".kobarin-config.json"), "w") as f:
        f.write("{}")

    def book(name, entries):
        path = os.path.join(lib, name)
        if not os.path.exists(path):
            with zipfile.ZipFile(path + ".part", "w", compression=zipfile.ZIP_DEFLATED) as zf:
                for entry, data in entries:
                    zf.writestr(entry, data)
            os.rename(path + ".part", path)
        print(path)

    book("cover-normal-jpg.cbz", [("001.jpg", normal_cover("JPEG"))])
    book("cover-normal-png.cbz", [("001.png", normal_cover("PNG"))])
    book("cover-8000.cbz", [("001.png", png_of_zeros(8000, 8000))])
    book("cover-12000.cbz", [("001.png", png_of_zeros(12000, 12000))])
    book("cover-30000.cbz", [("001.png", png_of_zeros(30000, 30000))])
    bomb = os.path.join(lib, "pages-bomb.cbz")
    if not os.path.exists(bomb):
        zero_pages_book(bomb + ".part", 2, 500 << 20)
        os.rename(bomb + ".part", bomb)
    print(bomb)


if __name__ == "__main__":
    main()
