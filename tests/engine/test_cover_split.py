"""cover_split.py as the cover check runs it: five arguments, a finished book or a one-line reason."""

import os
import resource
import signal
import subprocess
import unittest
import zipfile

from support import ENGINE, PYTHON, AppWorkspace, TempCase, image, picture, read_book, write_book

from mit_hooks import books

LEFT, RIGHT = (250, 0, 0), (0, 250, 0)


def wide_cover(width=200, height=100, fmt="PNG"):
    from PIL import Image
    import io

    img = Image.new("RGB", (width, height), LEFT)
    img.paste(Image.new("RGB", (width // 2, height), RIGHT), (width // 2, 0))
    out = io.BytesIO()
    img.save(out, fmt)
    return out.getvalue()


class CoverSplit(TempCase):
    def setUp(self):
        super().setUp()
        self.dir = self.root
        self.book = os.path.join(self.dir, "Book [JP].cbz")
        self.out = os.path.join(self.dir, ".Book [JP].cbz.cut")
        self.entries = [
            ("ComicInfo.xml", b"<ComicInfo/>"),
            ("002.png", picture((100, 100), (1, 2, 3))),
            ("001.png", wide_cover()),
            ("003.jpg", picture((100, 100), (9, 9, 9), "JPEG")),
        ]
        write_book(self.book, self.entries)

    def split(self, *args, book=None):
        return subprocess.run([PYTHON, os.path.join(ENGINE, "cover_split.py"), book or self.book, self.out, *args],
                              capture_output=True, text=True, timeout=60, env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})

    def pages(self):
        with zipfile.ZipFile(self.out) as z:
            return [(i.filename, image(z.read(i))) for i in books.page_infos(z)]

    def test_split_places_both_halves(self):
        cases = [
            # cut, first, other; the first page's size and colour at its left edge; the same of the
            # other half, and its place among the four pages
            ("0.5000", "left", "second", (100, 100), LEFT, (100, 100), RIGHT, 1),
            ("0.5000", "right", "second", (100, 100), RIGHT, (100, 100), LEFT, 1),
            ("0.5000", "right", "last", (100, 100), RIGHT, (100, 100), LEFT, 3),
            ("0.3000", "left", "last", (60, 100), LEFT, (140, 100), LEFT, 3),
            ("0.8000", "right", "second", (40, 100), RIGHT, (160, 100), LEFT, 1),
        ]
        for cut, first, other, first_size, first_color, other_size, other_color, where in cases:
            with self.subTest(cut=cut, first=first, other=other):
                run = self.split(cut, first, other)
                self.assertEqual(run.returncode, 0, run.stderr)
                pages = self.pages()
                self.assertEqual(len(pages), 4)
                self.assertEqual(pages[0][0], "001.png")
                for (_, page), size, color in ((pages[0], first_size, first_color),
                                               (pages[where], other_size, other_color)):
                    self.assertEqual(page.size, size)
                    self.assertEqual(page.convert("RGB").getpixel((0, 0)), color)
                rest = [name for n, (name, _) in enumerate(pages) if n not in (0, where)]
                self.assertEqual(rest, ["002.png", "003.jpg"])

                data, _ = read_book(self.out)
                for name, original in self.entries:
                    if name != "001.png":
                        self.assertEqual(data[name], original, f"{name} changed")
                os.remove(self.out)

    def test_second_half_sorts_before_a_page_sharing_the_cover_name(self):
        write_book(self.book, [("01.png", wide_cover()), ("01a.png", picture((5, 5), (1, 1, 1))),
                               ("01~.png", picture((5, 5), (2, 2, 2)))])
        run = self.split("0.5", "left", "second")
        self.assertEqual(run.returncode, 0, run.stderr)
        names = [n for n, _ in self.pages()]
        self.assertEqual(names[0], "01.png")
        self.assertEqual(names[2:], ["01a.png", "01~.png"])

    def test_names_keep_their_bytes_and_flag(self):
        # Shift-JIS names without the UTF-8 flag (as Windows tools and Info-ZIP on Linux write
        # them) beside a flagged UTF-8 name: zipfile would write every one as UTF-8.
        kana = "あいうえおかきくけこさし"

        class Raw(zipfile.ZipInfo):
            __slots__ = ("raw", "flag")

            def _encodeFilenameFlags(self):
                return self.raw, self.flag_bits | self.flag

        def entry(raw, flag, data):
            info = Raw(raw.decode("utf-8" if flag else "cp437"), date_time=(2020, 1, 2, 3, 4, 6))
            info.raw, info.flag = raw, flag
            return info, data

        sjis = [entry(k.encode("shift_jis") + b".png", 0, wide_cover() if n == 0 else picture((5, 5), (n, n, n)))
                for n, k in enumerate(kana)]
        flagged = entry("す.png".encode(), 0x800, picture((5, 5), (99, 99, 99)))
        cases = [
            ("second", kana[0].encode("shift_jis") + b"~.png", 1),
            ("last", "す~.png".encode(), 13),
        ]
        for other, back, where in cases:
            with self.subTest(other=other):
                with zipfile.ZipFile(self.book, "w") as z:
                    for info, data in list(reversed(sjis)) + [flagged]:
                        z.writestr(info, data)
                with zipfile.ZipFile(self.book) as z:
                    before = [(books.stored_name(i), i.flag_bits & 0x800, z.read(i)) for i in books.page_infos(z)]
                run = self.split("0.5", "left", other)
                self.assertEqual(run.returncode, 0, run.stderr)
                with zipfile.ZipFile(self.out) as z:
                    after = [(books.stored_name(i), i.flag_bits & 0x800, z.read(i)) for i in books.page_infos(z)]
                self.assertEqual([(n, f) for n, f, _ in after[:where] + after[where + 1:]],
                                 [(n, f) for n, f, _ in before])
                self.assertEqual(after[where][0], back)
                self.assertEqual(after[where][1], 0x800 if other == "last" else 0)
                self.assertEqual([d for _, _, d in after[1:where] + after[where + 1:]],
                                 [d for _, _, d in before[1:]])
                self.assertEqual(image(after[0][2]).convert("RGB").getpixel((0, 0)), LEFT)
                os.remove(self.out)

    def test_jpeg_cover_stays_jpeg(self):
        write_book(self.book, [("a.jpg", wide_cover(fmt="JPEG"))])
        run = self.split("0.5", "left", "second")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([p.format for _, p in self.pages()], ["JPEG", "JPEG"])

    def assert_fails(self, run, words):
        self.assertEqual(run.returncode, 1)
        lines = [line for line in run.stderr.splitlines() if line.strip()]
        self.assertTrue(lines, "no reason given")
        self.assertIn(words, lines[-1])
        self.assertFalse(os.path.exists(self.out), "output left behind")
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])

    def test_refusals(self):
        garbage = os.path.join(self.dir, "garbage.cbz")
        with open(garbage, "wb") as f:
            f.write(b"PK\x03\x04 not really a zip")
        no_pages = os.path.join(self.dir, "empty.cbz")
        write_book(no_pages, [("ComicInfo.xml", b"<ComicInfo/>")])
        broken_cover = os.path.join(self.dir, "broken.cbz")
        write_book(broken_cover, [("001.png", b"\x89PNG but not")])
        cases = [
            (("0.1", "left", "second"), None, "The cut must be a number between 0.2 and 0.8"),
            (("0.81", "left", "second"), None, "The cut must be a number between 0.2 and 0.8"),
            (("nan", "left", "second"), None, "The cut must be a number between 0.2 and 0.8"),
            (("half", "left", "second"), None, "The cut must be a number between 0.2 and 0.8"),
            (("0.5", "Left", "second"), None, "FIRST must be “left” or “right”"),
            (("0.5", "left", "third"), None, "OTHER must be “second” or “last”"),
            (("0.5", "left", "second"), no_pages, "The book has no cover page."),
            (("0.5", "left", "second"), garbage, "Couldn't read the book"),
            (("0.5", "left", "second"), os.path.join(self.dir, "missing.cbz"), "The book isn't there"),
            (("0.5", "left", "second"), broken_cover, "Couldn't read the cover picture"),
        ]
        for args, book, words in cases:
            with self.subTest(args=args, book=book):
                self.assert_fails(self.split(*args, book=book), words)

    def test_a_full_disk_leaves_no_partial_file(self):
        # Pages that don't compress, so the new book is larger than the room left; the limit is
        # the writer's own (a full disk answers the same way: a write that fails).
        noise = [(f"{n:03}.png", os.urandom(256 << 10)) for n in range(2, 6)]
        write_book(self.book, [("001.png", wide_cover())] + noise)

        def no_room():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (300 << 10, 300 << 10))

        for other in ("second", "last"):
            with self.subTest(other=other):
                run = subprocess.run([PYTHON, os.path.join(ENGINE, "cover_split.py"), self.book, self.out, "0.5",
                                      "left", other], capture_output=True, text=True, timeout=60, preexec_fn=no_room)
                self.assert_fails(run, "Couldn't write the new book")
                self.assertEqual(sorted(os.listdir(self.dir)), ["Book [JP].cbz"])

    def test_clears_what_killed_runs_left(self):
        ended = subprocess.run([PYTHON, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
        stale = os.path.join(self.dir, f".mit-{ended.stdout.strip()}-0123abcd.part")
        live = os.path.join(self.dir, f".mit-{os.getpid()}-0123abcd.part")
        for path in (stale, live):
            with open(path, "wb") as f:
                f.write(b"half a book")
        run = self.split("0.5", "left", "second")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live), "a running writer's file was taken")

    def test_wrong_number_of_arguments(self):
        run = self.split("0.5", "left")
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr.splitlines()[-1], "Wrong number of arguments.")


class ThroughTheApplication(AppWorkspace):
    """split_cover runs this tool with the translator's interpreter and puts its book in place."""

    def setUp(self):
        super().setUp()
        self.book = os.path.join(self.library, "Wide [JP].cbz")

    def split(self):
        answer, _ = self.invoke("split_cover", {"workspace": self.ws, "file": "Wide [JP].cbz", "cut": 0.5,
                                                "first": "right", "other": "last"})
        return answer

    def test_split_book_takes_the_old_ones_place(self):
        write_book(self.book, [("01.png", wide_cover()), ("02.png", picture((100, 100), (3, 3, 3)))])
        self.assertEqual(self.split(), {"ok": None})
        with zipfile.ZipFile(self.book) as z:
            pages = [(i.filename, image(z.read(i))) for i in books.page_infos(z)]
        self.assertEqual([name for name, _ in pages], ["01.png", "02.png", "02~.png"])
        self.assertEqual(pages[0][1].convert("RGB").getpixel((0, 0)), RIGHT)
        self.assertEqual(pages[2][1].convert("RGB").getpixel((0, 0)), LEFT)
        self.assertEqual(os.listdir(self.library), ["Wide [JP].cbz"])

    def test_tool_failure_reaches_the_user_and_changes_nothing(self):
        write_book(self.book, [("01.png", b"\x89PNG not a picture")])
        with open(self.book, "rb") as f:
            before = f.read()
        answer = self.split()
        self.assertTrue(answer.get("error", "").startswith("Couldn't read the cover picture"), answer)
        with open(self.book, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.listdir(self.library), ["Wide [JP].cbz"])


if __name__ == "__main__":
    unittest.main()
