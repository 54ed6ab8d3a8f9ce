#!/usr/bin/env python3
"""Translates library books into English with manga-image-translator.

Run by the application with the translator environment's interpreter, in the engine checkout:

    batch_translate.py [--force] [--verbose] [--config PRESET.json] [--file BOOK.cbz]

MIT_INPUT_DIR (the library), MIT_OUTPUT_DIR (translated/), MIT_WORK_DIR (the system folder's jobs/),
MIT_PROJECT_ROOT (the engine checkout) and MIT_TRANSLATE_OPTS (the user's settings as JSON) say
where things are; OPENAI_API_KEY and OPENAI_API_BASE reach the engine's chat translator.

For each book the pages are extracted into jobs/<stem>/<key>, translated one by one, and the book
is written to translated/ under a temporary name and renamed into place when whole. The key stands
for the preset, the model, the settings and the service, everything that changes a translated
page. Translated pages stay in the work folder until the book is written, so a stopped run picks
up where it ended when it is started again the same way, --force or not: --force only means that
a translation already in translated/ is made again and replaced.
"""

import argparse
import csv
import hashlib
import json
import os
import shutil
import signal
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mit_hooks import books, issues  # noqa: E402
from mit_hooks.engine import Engine, ModelsUnavailable, chat_environment, engine_config, load_preset  # noqa: E402
from mit_hooks.progress import Reporter  # noqa: E402

EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_STOPPED = 143


class Stopped(BaseException):
    """SIGTERM from the application's Stop: unwinds the run so that no partial book is left."""


class UsageError(Exception):
    pass


def on_sigterm(signum, frame):
    raise Stopped()


def parse_args(argv):
    p = argparse.ArgumentParser(description="Translate library books with manga-image-translator.")
    p.add_argument("--force", action="store_true", help="translate again and replace a translation that exists")
    p.add_argument("--verbose", action="store_true", help="log the engine's own details")
    p.add_argument("--config", help="the preset file")
    p.add_argument("--file", help="one book of the library")
    return p.parse_args(argv)


def required_dir(environ, name):
    value = environ.get(name, "")
    if not value:
        raise UsageError(f"{name} is not set.")
    return os.path.abspath(value)


# The settings a run reads, by type; other keys pass unread.
OPTION_TYPES = {
    "batchSize": int, "contextSize": int, "attempts": int, "maxTokens": int, "fontSizeOffset": int,
    "fontSizeMinimum": int, "jpgQuality": int, "uppercase": bool, "textOutline": bool, "quality": str,
    "reasoningEffort": str, "pageFormat": str, "glossary": str, "model": str, "fallbackModel": str,
}


# Settings the engine has nothing to apply them to (its chat translator fixes its own reply
# limit, sends no reasoning setting and takes one model per run), with the value that asks for
# nothing: a run says so when one of them asks for something.
UNSUPPORTED_OPTIONS = {"maxTokens": 65536, "reasoningEffort": "default", "fallbackModel": ""}


def unsupported(opts):
    """The settings of `opts` the engine can't honour, as a line for the log; None when none."""
    asked = [f"{k} {json.dumps(opts[k], ensure_ascii=False)}" for k, plain in UNSUPPORTED_OPTIONS.items()
             if k in opts and opts[k] != plain]
    return f"Not applied, the engine has no setting for them: {', '.join(asked)}." if asked else None


def read_opts(environ):
    text = environ.get("MIT_TRANSLATE_OPTS", "")
    if not text:
        return {}
    try:
        opts = json.loads(text)
    except ValueError as e:
        raise UsageError(f"MIT_TRANSLATE_OPTS is not JSON: {e}")
    if not isinstance(opts, dict):
        raise UsageError("MIT_TRANSLATE_OPTS is not a JSON object.")
    # null stands for a setting the interface has no value for: the preset's own applies.
    opts = {k: v for k, v in opts.items() if v is not None}
    for key, value in opts.items():
        kind = OPTION_TYPES.get(key)
        if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
            raise UsageError(f"MIT_TRANSLATE_OPTS: {key} must be a whole number, not {json.dumps(value)}.")
        if kind in (bool, str) and not isinstance(value, kind):
            raise UsageError(f"MIT_TRANSLATE_OPTS: {key} must be {'true or false' if kind is bool else 'a text'}, "
                             f"not {json.dumps(value)}.")
    return opts


def is_book_name(name):
    return name.lower().endswith(".cbz") and not name.startswith(".") and books.book_stem(name) not in ("", ".", "..")


def library_book(input_dir, path):
    """The file name of `path` when it names a book directly inside the library; else an error.
    The folder is compared with its links resolved, so no spelling of a path reaches outside it."""
    name = os.path.basename(path)
    folder = os.path.realpath(os.path.dirname(os.path.abspath(path)))
    if folder != os.path.realpath(input_dir) or not is_book_name(name) or not os.path.isfile(path):
        raise UsageError(f"That book isn't in the library: {path}")
    return name


def library_books(input_dir):
    try:
        names = os.listdir(input_dir)
    except OSError as e:
        raise UsageError(f"Couldn't read the library: {e.strerror}")
    return sorted(n for n in names if is_book_name(n) and os.path.isfile(os.path.join(input_dir, n)))


class Work:
    """A book's work for one way of translating it: its pages as extracted and the pages
    translated so far, in jobs/<book stem>/<key>. The key stands for everything that changes a
    translated page, so a run resumes only pages made the way it would make them itself."""

    def __init__(self, book_root, key):
        self.book_root = book_root
        self.root = os.path.join(book_root, key)
        self.pages = os.path.join(self.root, "pages")
        self.done = os.path.join(self.root, "done")

    def identity(self, book_path, infos):
        st = os.stat(book_path)
        return {"size": st.st_size, "mtime_ns": st.st_mtime_ns, "pages": [i.filename for i in infos]}

    def matches(self, identity):
        try:
            with open(os.path.join(self.root, "source.json"), encoding="utf-8") as f:
                return json.load(f) == identity
        except (OSError, ValueError):
            return False

    def reset(self):
        shutil.rmtree(self.root, ignore_errors=True)
        try:
            os.rmdir(self.book_root)
        except OSError:
            pass

    def prepare(self, archive, infos, identity):
        # Work kept straight in the book's folder by earlier versions: nothing tells how it was made.
        if os.path.exists(os.path.join(self.book_root, "source.json")):
            for name in ("pages", "done"):
                shutil.rmtree(os.path.join(self.book_root, name), ignore_errors=True)
            os.unlink(os.path.join(self.book_root, "source.json"))
        os.makedirs(self.pages, exist_ok=True)
        os.makedirs(self.done, exist_ok=True)
        for n, info in enumerate(infos):
            target = self.page_path(n, info)
            if not os.path.exists(target):
                with books.AtomicFile(target) as out:
                    out.write(archive.read(info))
        with books.AtomicFile(os.path.join(self.root, "source.json")) as out:
            out.write(json.dumps(identity).encode("utf-8"))

    def page_path(self, n, info):
        # Numbered names: entry names come from the archive and never become paths here.
        ext = os.path.splitext(info.filename)[1].lower()
        return os.path.join(self.pages, f"{n:04d}{ext}")

    def done_page(self, n):
        prefix = f"{n:04d}."
        for name in os.listdir(self.done):
            if name.startswith(prefix) and not name.endswith(".part"):
                return os.path.join(self.done, name)
        return None

    def mark_as_is(self, n):
        """Notes that page `n` had nothing to translate, so that a resumed run doesn't ask again."""
        path = os.path.join(self.done, f"{n:04d}{AS_IS}")
        with books.AtomicFile(path):
            pass
        return path


# The mark of a page in done/ that had nothing to translate: the book keeps its original.
AS_IS = ".as-is"

# Pages in a row whose chat requests failed for want of a working service, after which the run ends.
SERVICE_FAILURES_IN_A_ROW = 3
SERVICE_ISSUES = ("network", "timeout", "rate-limit")


# Settings that never change how a page comes out.
UNKEYED_OPTIONS = ("attempts",)


def work_key(config, batch, opts, service):
    """Names the way a run translates pages: the engine configuration, the preset's model section,
    the settings and the service. The glossary counts by its contents; the API key never counts."""
    keyed = {k: v for k, v in opts.items() if k not in UNKEYED_OPTIONS}
    glossary = keyed.get("glossary")
    if glossary:
        try:
            with open(glossary, "rb") as f:
                keyed["glossary"] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            keyed["glossary"] = None
    text = json.dumps({"config": config, "batch": batch, "opts": keyed, "service": service},
                      sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def glossary_for_engine(path, system_dir):
    """The glossary file the engine reads. With none chosen, an empty file of ours: the engine
    would otherwise fall back to its own sample glossary. A .csv file (source, translation) is
    written out tab-separated into the system folder, since the engine reads tab-separated
    lines; other files are in one of its own formats."""
    if not path:
        return NO_GLOSSARY
    if not path.lower().endswith(".csv"):
        return path
    try:
        with open(path, encoding="utf-8-sig", newline="") as f:
            if os.fstat(f.fileno()).st_size > GLOSSARY_LIMIT:
                raise UsageError(f"The glossary {os.path.basename(path)} is larger than {GLOSSARY_LIMIT >> 20} MiB.")
            rows = list(csv.reader(f))
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        raise UsageError(f"Couldn't read the glossary {os.path.basename(path)}: {e}")
    lines = []
    for row in rows:
        cells = [c.replace("\t", " ").replace("\n", " ").strip() for c in row]
        if len(cells) >= 2 and cells[0] and cells[1] and not cells[0].startswith(("#", "//")):
            lines.append(f"{cells[0]}\t{cells[1]}\n")
    if not lines:
        raise UsageError(f"The glossary {os.path.basename(path)} has no rows of a term and its translation.")
    folder = os.path.join(system_dir, "glossaries")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, hashlib.sha256("".join(lines).encode("utf-8")).hexdigest()[:16] + ".txt")
    with books.AtomicFile(target) as out:
        out.write("".join(lines).encode("utf-8"))
    return target


GLOSSARY_LIMIT = 16 << 20
NO_GLOSSARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mit_hooks", "no-glossary.txt")


def register_avif():
    """Lets Pillow open AVIF pages, which the library counts as pages: its plug-in is locked with
    the engine's packages."""
    try:
        import pillow_avif  # noqa: F401
    except ImportError:
        pass


def save_page(image, path_base, opts):
    fmt = "jpg" if opts.get("pageFormat") == "jpg" else "png"
    path = f"{path_base}.{fmt}"
    with books.AtomicFile(path) as out:
        if fmt == "jpg":
            image.convert("RGB").save(out, "JPEG", quality=int(opts.get("jpgQuality", 90)))
        else:
            image.save(out, "PNG")
    return path


def output_names(infos, results, others=()):
    """Entry names of the translated book's pages, by page number. A translated page takes the
    extension of its new format. The names must stay distinct (from each other and from the
    book's other entries) and sort in the source's page order, which is what readers go by; the
    first way of naming that keeps both is taken: the page's stem with the new extension
    ("01.jpg" -> "01.png"), its whole old name with it ("01.jpg.png"), or, as a last resort,
    every page numbered."""
    taken = set(others)

    def named(new_name):
        return [info.filename if results.get(n) is None else new_name(info, results[n])
                for n, info in enumerate(infos)]

    def keeps_order(names):
        keys = [name.encode("utf-8", "surrogateescape") for name in names]
        return len(set(names)) == len(names) and not taken.intersection(names) and keys == sorted(keys)

    def ext(path):
        return os.path.splitext(path)[1]

    for new_name in (lambda info, result: os.path.splitext(info.filename)[0] + ext(result),
                     lambda info, result: info.filename + ext(result)):
        names = named(new_name)
        if keeps_order(names):
            return dict(enumerate(names))
    width = max(4, len(str(len(infos))))
    return {n: f"{n + 1:0{width}d}{ext(results.get(n) or info.filename).lower()}" for n, info in enumerate(infos)}


def write_book(archive, infos, results, target):
    index = {id(info): n for n, info in enumerate(infos)}
    others = [info.filename for info in archive.infolist() if id(info) not in index]
    names = output_names(infos, results, others)
    with books.AtomicFile(target) as out:
        with zipfile.ZipFile(out, "w") as book:
            for info in archive.infolist():
                n = index.get(id(info))
                if n is None:
                    books.copy_entry(archive, info, book)
                    continue
                if results.get(n) is None:
                    books.copy_entry(archive, info, book, name=names[n])
                    continue
                entry = zipfile.ZipInfo(names[n], date_time=time.localtime()[:6])
                entry.external_attr = 0o644 << 16
                entry.compress_type = zipfile.ZIP_STORED
                with open(results[n], "rb") as f:
                    book.writestr(entry, f.read())


class Run:
    def __init__(self, args, environ, report):
        self.args = args
        self.report = report
        self.input_dir = required_dir(environ, "MIT_INPUT_DIR")
        self.output_dir = required_dir(environ, "MIT_OUTPUT_DIR")
        self.work_dir = required_dir(environ, "MIT_WORK_DIR")
        self.opts = read_opts(environ)
        preset, batch = ({}, {})
        if args.config:
            try:
                preset, batch = load_preset(args.config)
            except (OSError, ValueError) as e:
                raise UsageError(f"Couldn't read the preset {os.path.basename(args.config)}: {e}")
        chat = chat_environment(batch, self.opts, environ)
        chat["OPENAI_GLOSSARY_PATH"] = glossary_for_engine(chat.get("OPENAI_GLOSSARY_PATH"),
                                                         os.path.dirname(self.work_dir))
        os.environ.update(chat)
        config = engine_config(preset, self.opts)
        self.work_key = work_key(config, batch, self.opts, os.environ.get("OPENAI_API_BASE", ""))
        here = os.path.dirname(os.path.abspath(__file__))
        font = os.path.join(here, "fonts", "ComicNeue-Bold.otf")
        # The engine's own verbose mode keeps debug pictures of every page in its checkout; detailed
        # logs are its log lines. Its models live in the system folder, beside the checkout, so an
        # engine update (a new checkout) doesn't download them again.
        params = {
            "kernel_size": 3,
            "use_gpu": bool(batch.get("use_gpu", False)),
            "verbose": False,
            "models_ttl": 0,
            "model_dir": os.path.join(os.path.dirname(self.work_dir), "models"),
            "context_size": int(self.opts.get("contextSize", 0)),
            "font_path": font if os.path.isfile(font) else None,
        }
        self.attempts = 1 + max(0, int(self.opts.get("attempts", 0)))
        # Pages sent to the engine at once: its chat translator then gets their text in one request.
        self.batch_size = max(1, int(self.opts.get("batchSize", 1)))
        params["batch_size"] = self.batch_size
        self.engine = Engine(environ.get("MIT_PROJECT_ROOT", ""), config, params,
                             on_load=lambda: self.report.line("Loading the translation models…"),
                             verbose=bool(args.verbose))
        self.service_failures = 0

    def note_unsupported(self):
        note = unsupported(self.opts)
        if note:
            self.report.line(note)
        glossary = self.opts.get("glossary")
        if glossary and not os.path.isfile(glossary):
            self.report.line(f"⚠ The glossary {os.path.basename(glossary)} isn't there: translating without one.")

    def books(self):
        if self.args.file:
            return [library_book(self.input_dir, self.args.file)]
        return library_books(self.input_dir)

    def translate_book(self, name):
        """True when the book's translation is in translated/ (made now or before)."""
        source = os.path.join(self.input_dir, name)
        target = os.path.join(self.output_dir, books.translated_name(name))
        self.report.record("file-start", file=name)
        books.remove_partial(target)
        if os.path.exists(target) and not self.args.force:
            self.report.line(f"✓ Already translated: {os.path.basename(target)}")
            self.report.record("file-done", ok=True, skipped=True)
            return True
        try:
            archive = zipfile.ZipFile(source)
        except (OSError, zipfile.BadZipFile) as e:
            self.report.error(f"Couldn't read {name}: {e}")
            self.report.record("file-done", ok=False, skipped=False)
            return False
        with archive:
            try:
                return self._translate_archive(name, archive, source, target)
            except (OSError, zipfile.BadZipFile, NotImplementedError) as e:
                self.report.error(f"Couldn't translate {name}: {e}")
                self.report.record("file-done", ok=False, skipped=False)
                return False

    def _translate_archive(self, name, archive, source, target):
        register_avif()
        infos = books.page_infos(archive)
        if not infos:
            self.report.error(f"{name} has no pages.")
            self.report.record("file-done", ok=False, skipped=False)
            return False
        work = Work(os.path.join(self.work_dir, books.book_stem(name)), self.work_key)
        identity = work.identity(source, infos)
        if not work.matches(identity):
            work.reset()
        work.prepare(archive, infos, identity)

        results, as_is = {}, set()
        for n in range(len(infos)):
            done = work.done_page(n)
            if done is None:
                continue
            if done.endswith(AS_IS):
                as_is.add(n)
            else:
                results[n] = done
        todo = [n for n in range(len(infos)) if n not in results and n not in as_is]
        if results or as_is:
            self.report.record("resume", pages=len(infos), done=len(results) + len(as_is))
        self.report.record("loading", pages=len(todo))
        kept = []
        for first in range(0, len(todo), self.batch_size):
            chunk = todo[first:first + self.batch_size]
            done = self._translate_batch(work, infos, chunk, first + 1, len(todo)) if len(chunk) > 1 else {}
            for step, n in enumerate(chunk, start=first + 1):
                page = done[n] if n in done else self._translate_page(work, infos[n], n, step, len(todo))
                if page is None:
                    kept.append(os.path.splitext(os.path.basename(infos[n].filename))[0])
                elif page.endswith(AS_IS):
                    as_is.add(n)
                else:
                    results[n] = page
        # A book of which no page could be translated is no translation, even when some of its
        # pages had nothing to translate.
        if not results and (kept or not as_is):
            self.report.error(f"No page of {name} could be translated.")
            self.report.record("file-done", ok=False, skipped=False)
            return False
        os.makedirs(self.output_dir, exist_ok=True)
        write_book(archive, infos, results, target)
        if kept:
            self.report.record("kept-original", pagesKept=kept, count=len(kept))
        work.reset()
        self.report.line(f"✓ Wrote {os.path.basename(target)}")
        self.report.record("file-done", ok=True, skipped=False)
        return True

    def _save(self, work, n, page):
        if not page.rendered:
            return work.mark_as_is(n)
        return save_page(page.image, os.path.join(work.done, f"{n:04d}"), self.opts)

    def _translate_batch(self, work, infos, chunk, step, pages):
        """The pages of `chunk` the engine brought back when sent together, by page number (the
        path of the translation, or of the mark of a page left as it was). The others go one by
        one, each with its own attempts and issues."""
        from PIL import Image

        last = step + len(chunk) - 1
        self.report.record("page", page=step, pageTo=last, pages=pages)
        images = []
        try:
            for n in chunk:
                with Image.open(work.page_path(n, infos[n])) as img:
                    images.append(img.copy())
            got = self.engine.translate_batch(
                images, lambda stage: self.report.record(stage, page=step, pageTo=last, pages=pages))
        except Exception as e:  # whatever it was, the single pages will say it again
            code = issues.classify(e)
            if code in issues.FATAL or isinstance(e, ModelsUnavailable):
                self.report.warning(code, issues.text_of(e, code), issues.describe(e), step, last)
                raise FatalIssue(code, e)
            self.report.log(f"Pages {step}-{last} go one by one: {issues.describe(e)}")
            return {}
        if got is None:
            return {}
        return {n: self._save(work, n, page) for n, page in zip(chunk, got) if page is not None}

    def _translate_page(self, work, info, n, step, pages):
        """The path of the page's translation (or of the mark of a page left as it was), or None
        when the original is kept because the engine failed on it."""
        from PIL import Image

        self.report.record("page", page=step, pages=pages)
        for attempt in range(1, self.attempts + 1):
            try:
                with Image.open(work.page_path(n, info)) as img:
                    img.load()
                    page = self.engine.translate(
                        img, lambda stage: self.report.record(stage, page=step, pages=pages))
                self.service_failures = 0
                return self._save(work, n, page)
            except Exception as e:  # the engine fails in many ways; each becomes an issue
                code = issues.classify(e)
                self.report.warning(code, issues.text_of(e, code), issues.describe(e), step)
                if code in issues.FATAL or isinstance(e, ModelsUnavailable):
                    raise FatalIssue(code, e)
                if code in SERVICE_ISSUES and attempt == self.attempts:
                    self.service_failures += 1
                    # A service never reached in this run, or one that failed page after page.
                    if self.service_failures >= SERVICE_FAILURES_IN_A_ROW or (
                            code != "rate-limit" and not self.engine.watch.answered_once):
                        raise FatalIssue(code, e)
                if attempt < self.attempts:
                    self.report.line(f"  Trying page {step} again ({attempt + 1} of {self.attempts})")
        self.report.line(f"⚠ Keeping the original of page {step}")
        return None


class FatalIssue(Exception):
    """A failure no other page would escape: a broken install, a rejected key, no credits, an
    unknown model, models that can't be fetched, a service that can't be reached."""

    def __init__(self, code, error):
        super().__init__(issues.describe(error))
        self.code = code
        self.text = issues.text_of(error, code)


def safe_label(label, limit=120):
    """The book's name as a part of a log's file name: at most `limit` bytes, whole characters."""
    text = "".join(c if c.isalnum() or c in " -_.()[]" else "_" for c in label)
    data = text.encode("utf-8", "surrogateescape")[:limit]
    return data.decode("utf-8", "ignore") or "batch"


def open_log(logs, label, stamp):
    """The run's log: logs/batch_<date>-<time>_<pid>_<book>.log, so the newest sorts last."""
    try:
        os.makedirs(logs, exist_ok=True)
        return open(os.path.join(logs, f"batch_{stamp}_{os.getpid()}_{safe_label(label)}.log"), "a", encoding="utf-8")
    except OSError:
        return None


def write_failure_log(logs, label, stamp, trouble):
    """What went wrong in a failed run, alone, in logs/failures: what a helper reads first."""
    try:
        folder = os.path.join(logs, "failures")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{stamp}_{os.getpid()}_{safe_label(label)}.log"), "w", encoding="utf-8") as f:
            f.write("\n".join(trouble) + "\n")
    except OSError:
        pass


def main(argv=None, environ=None):
    environ = os.environ if environ is None else environ
    args = parse_args(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGTERM, on_sigterm)
    label = books.book_stem(os.path.basename(args.file)) if args.file else "library"
    stamp = time.strftime("%Y%m%d-%H%M%S")
    work_dir = environ.get("MIT_WORK_DIR")
    logs = os.path.join(os.path.dirname(os.path.abspath(work_dir)), "logs") if work_dir else None
    log = open_log(logs, label, stamp) if logs else None
    report = Reporter(log)
    code = EXIT_FAILED
    try:
        code = run_books(args, environ, report)
        return code
    finally:
        if code not in (0, EXIT_STOPPED) and logs and report.trouble:
            write_failure_log(logs, label, stamp, report.trouble)
        if log is not None:
            log.close()


def run_books(args, environ, report):
    run = None
    try:
        run = Run(args, environ, report)
        run.note_unsupported()
        names = run.books()
        if not names:
            report.line("No books to translate.")
            return 0
        ok = True
        for name in names:
            ok = run.translate_book(name) and ok
        return 0 if ok else EXIT_FAILED
    except UsageError as e:
        report.error(str(e))
        return EXIT_USAGE
    except FatalIssue as e:
        report.error(f"{e.text} {e}")
        report.record("file-done", ok=False, skipped=False)
        return EXIT_FAILED
    except Stopped:
        report.line("Stopped.")
        return EXIT_STOPPED
    except Exception as e:  # a fault of this program: say so in one line, keep the trace in the log
        import traceback

        report.log(traceback.format_exc())
        report.trouble.append(traceback.format_exc())
        report.error(f"Unexpected failure: {issues.describe(e)}")
        return EXIT_FAILED
    finally:
        if run is not None:
            run.engine.close()


def detach_stdin():
    """Nothing reads our standard input: the engine's questions (one on a model file with a bad
    digest) then end at once instead of waiting for a terminal nobody watches."""
    try:
        fd = os.open(os.devnull, os.O_RDONLY)
    except OSError:
        return
    os.dup2(fd, 0)
    os.close(fd)
    sys.stdin = open(0, encoding="utf-8", closefd=False)


if __name__ == "__main__":
    detach_stdin()
    sys.exit(main())
