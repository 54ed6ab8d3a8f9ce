#!/usr/bin/env python3
"""Splits a book's wide cover page into its two halves.

    cover_split.py BOOK OUTPUT CUT FIRST OTHER

CUT is where to cut, as a fraction of the cover's width from the left (0.2 to 0.8); FIRST ("left"
or "right") is the half that becomes the first page; OTHER ("second" or "last") is where the other
half goes. Every other entry of the book is copied unchanged. OUTPUT is written whole or not at
all; exit status 0 means it is the finished book. On failure the last line on standard error says
why.
"""

import io
import math
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mit_hooks import books  # noqa: E402

# Pillow's names of the formats it writes, by the extension a page keeps.
WRITE_FORMATS = {"JPEG": {"quality": 95}, "PNG": {}, "WEBP": {"quality": 95}, "GIF": {}}

UTF8_NAME = 0x800  # general purpose flag: the entry's name is UTF-8
ZIP64_EXTRA = 0x0001


class KeptName(zipfile.ZipInfo):
    """An entry written under exactly the name bytes, and the name flag, it was read with.

    zipfile writes every name that isn't ASCII as UTF-8 and flags it so; a Shift-JIS or cp437
    name read without the flag would come back as other bytes, which garbles it and changes the
    byte order the library reads pages in."""

    __slots__ = ("raw_name", "name_flag")

    def _encodeFilenameFlags(self):
        return self.raw_name, (self.flag_bits & ~UTF8_NAME) | self.name_flag


def name_bytes(name, like):
    """`name` in the encoding the entry `like` stores its name in."""
    return name.encode("utf-8" if like.flag_bits & UTF8_NAME else "cp437", "surrogateescape")


def kept_extra(extra):
    """The entry's extra fields without its ZIP64 one, which the writer adds again when needed."""
    out, i = b"", 0
    while i + 4 <= len(extra):
        kind, size = int.from_bytes(extra[i:i + 2], "little"), int.from_bytes(extra[i + 2:i + 4], "little")
        if kind != ZIP64_EXTRA:
            out += extra[i:i + 4 + size]
        i += 4 + size
    return out


def entry_like(info, name=None):
    """A new entry with the name, flags, time, mode and extra fields of `info` (or `name`,
    encoded as `info` encodes its name)."""
    out = KeptName(info.filename if name is None else name, date_time=info.date_time)
    out.raw_name = books.stored_name(info) if name is None else name_bytes(name, info)
    out.name_flag = info.flag_bits & UTF8_NAME
    out.external_attr = info.external_attr
    out.create_system = info.create_system
    out.extra = kept_extra(info.extra) if name is None else b""
    out.compress_type = books.writable_method(info)
    return out


class Failure(Exception):
    pass


def parse_cut(text):
    try:
        cut = float(text)
    except ValueError:
        raise Failure(f"The cut must be a number between 0.2 and 0.8, not “{text}”.")
    if not math.isfinite(cut) or cut < 0.2 or cut > 0.8:
        raise Failure(f"The cut must be a number between 0.2 and 0.8, not “{text}”.")
    return cut


def halves(data, cut):
    """The cover's left and right halves as encoded pages, in the cover's own format."""
    from PIL import Image

    try:
        image = Image.open(io.BytesIO(data))
        image.load()
    except Exception as e:
        raise Failure(f"Couldn't read the cover picture: {e}")
    fmt = image.format
    if fmt not in WRITE_FORMATS:
        raise Failure(f"Can't write a {fmt or 'unknown'} cover; only JPEG, PNG, WebP and GIF.")
    x = round(image.width * cut)
    if x < 1 or x >= image.width:
        raise Failure("The cover is too narrow to cut.")
    parts = []
    for box in ((0, 0, x, image.height), (x, 0, image.width, image.height)):
        part = image.crop(box)
        if fmt == "JPEG" and part.mode not in ("RGB", "L", "CMYK"):
            part = part.convert("RGB")
        out = io.BytesIO()
        part.save(out, fmt, **WRITE_FORMATS[fmt])
        parts.append(out.getvalue())
    return parts


def other_name(pages, taken, other):
    """A page name for the other half that sorts right after the cover ("second") or after every
    page ("last"), in the byte order the library reads pages in, clashing with no entry's name
    bytes (`taken`). The name is stored in the encoding of the page it is made from, which it
    answers with."""
    anchor = pages[0] if other == "second" else pages[-1]
    stem, ext = os.path.splitext(anchor.filename)
    after = books.stored_name(pages[1]) if other == "second" and len(pages) > 1 else None
    for suffix in ("~", "~2", "_", "_2", "0", "z", "a", "~~"):
        name = stem + suffix + ext
        key = name_bytes(name, anchor)
        if key in taken or not books.is_page_name(name):
            continue
        if key <= books.stored_name(anchor):
            continue
        if after is not None and key >= after:
            continue
        return name, anchor
    raise Failure("Couldn't name the new page so that it keeps its place.")


def split(book, output, cut, first, other):
    try:
        source = zipfile.ZipFile(book)
    except FileNotFoundError:
        raise Failure(f"The book isn't there: {book}")
    except (OSError, zipfile.BadZipFile) as e:
        raise Failure(f"Couldn't read the book: {e}")
    with source:
        pages = books.page_infos(source)
        if not pages:
            raise Failure("The book has no cover page.")
        cover = pages[0]
        try:
            left, right = halves(source.read(cover), cut)
        except (zipfile.BadZipFile, NotImplementedError, OSError) as e:
            raise Failure(f"Couldn't read the cover: {e}")
        front, back = (left, right) if first == "left" else (right, left)
        taken = {books.stored_name(i) for i in source.infolist()}
        back_name, anchor = other_name(pages, taken, other)
        back_info = entry_like(anchor, back_name)
        back_info.date_time = cover.date_time
        back_info.external_attr = cover.external_attr
        back_info.create_system = cover.create_system
        back_info.compress_type = books.writable_method(cover)
        # A run killed before it finished left its temporary file beside the output.
        books.remove_partial(output)
        try:
            with books.AtomicFile(output) as out, zipfile.ZipFile(out, "w") as target:
                for info in source.infolist():
                    if info is cover:
                        target.writestr(entry_like(info), front)
                        if other == "second":
                            target.writestr(back_info, back)
                    else:
                        target.writestr(entry_like(info), source.read(info))
                if other == "last":
                    target.writestr(back_info, back)
        except (zipfile.BadZipFile, NotImplementedError) as e:
            raise Failure(f"Couldn't read the book: {e}")
        except OSError as e:
            raise Failure(f"Couldn't write the new book: {e.strerror or e}")


def main(argv):
    if len(argv) != 5:
        print("usage: cover_split.py BOOK OUTPUT CUT FIRST OTHER", file=sys.stderr)
        print("Wrong number of arguments.", file=sys.stderr)
        return 2
    book, output, cut_text, first, other = argv
    try:
        cut = parse_cut(cut_text)
        if first not in ("left", "right"):
            raise Failure(f"FIRST must be “left” or “right”, not “{first}”.")
        if other not in ("second", "last"):
            raise Failure(f"OTHER must be “second” or “last”, not “{other}”.")
        if os.path.abspath(book) == os.path.abspath(output):
            raise Failure("The new book can't replace the old one in place.")
        split(book, output, cut, first, other)
    except Failure as e:
        print(str(e).replace("\n", " "), file=sys.stderr)
        return 1
    except Exception as e:  # anything unforeseen still ends in one line the user can read
        print(f"The cover tool failed: {type(e).__name__}: {str(e).splitlines()[0] if str(e) else ''}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
