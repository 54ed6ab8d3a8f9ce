#!/usr/bin/python3
"""Writes ZIP bombs for bench/bomb.sh: one book per method whose only page declares 1,000
bytes but expands to SIZE bytes of zeros.

    bomb_books.py FOLDER [SIZE]
"""
import bz2
import lzma
import os
import struct
import subprocess
import sys
import zlib

CHUNK = 1 << 20


def zeros_stream(size, make):
    """Compresses `size` zero bytes chunk by chunk with an object from `make`."""
    c = make()
    out = []
    left = size
    block = bytes(CHUNK)
    while left:
        n = min(left, CHUNK)
        out.append(c.compress(block[:n]))
        left -= n
    out.append(c.flush())
    return b"".join(out)


def deflate(size):
    return zeros_stream(size, lambda: zlib.compressobj(9, zlib.DEFLATED, -15))


def bzip2(size):
    return zeros_stream(size, lambda: bz2.BZ2Compressor(9))


def xz(size):
    return zeros_stream(size, lambda: lzma.LZMACompressor(lzma.FORMAT_XZ, preset=1))


def lzma_zip(size):
    # ZIP's LZMA form: version, properties size, the properties, then the raw stream
    # with an end marker (general purpose bit 1).
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 1}]
    props = lzma._encode_filter_properties(filters[0])
    body = zeros_stream(size, lambda: lzma.LZMACompressor(lzma.FORMAT_RAW, filters=filters))
    return b"\x09\x14" + struct.pack("<H", len(props)) + props + body


def zstd(size):
    return subprocess.run(["zstd", "-q", "-19", "-c"], input=None, stdout=subprocess.PIPE, check=True,
                          stdin=subprocess.Popen(["head", "-c", str(size), "/dev/zero"],
                                                 stdout=subprocess.PIPE).stdout).stdout


def write_zip(path, name, method, flags, data, declared):
    name = name.encode()
    crc = 0
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(data), declared,
                        len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, flags, method, 0, 0x21, crc,
                          len(data), declared, len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    with open(path, "wb") as f:
        f.write(local + data + central + end)


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30
    os.makedirs(os.path.join(folder, "library"), exist_ok=True)
    with open(os.path.join(folder, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    methods = [("deflate", 8, 0, deflate), ("bzip2", 12, 0, bzip2), ("lzma", 14, 2, lzma_zip),
               ("zstd", 93, 0, zstd), ("xz", 95, 0, xz)]
    for label, method, flags, make in methods:
        path = os.path.join(folder, "library", "bomb-%s.cbz" % label)
        if not os.path.exists(path):
            write_zip(path, "001.jpg", method, flags, make(size), 1000)
        print(path)


if __name__ == "__main__":
    main()
