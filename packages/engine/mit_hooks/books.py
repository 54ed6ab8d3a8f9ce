"""Books as the library keeps them: CBZ archives whose image entries, in byte order, are pages."""

import os
import secrets
import zipfile

PAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".webp", ".gif", ".avif")


def is_page_name(name):
    lower = name.lower()
    if lower.startswith("__macosx") or lower.endswith("/"):
        return False
    return lower.endswith(PAGE_EXTENSIONS)


def stored_name(info):
    """The entry name as the archive stores it: pages sort by these bytes, like the library's reader."""
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437", "surrogateescape")


def page_infos(archive):
    return sorted((i for i in archive.infolist() if is_page_name(i.filename)), key=stored_name)


def translated_name(file_name):
    """The name under which the translation of a library book lives in translated/."""
    stem = file_name
    if len(stem.encode("utf-8", "surrogateescape")) >= 4 and (stem.endswith(".cbz") or stem.endswith(".CBZ")):
        stem = stem[:-4]
    if "[JP]" in stem:
        stem = stem.replace("[JP]", "[EN (AI)]")
    elif "[CN]" in stem:
        stem = stem.replace("[CN]", "[EN (AI)]")
    else:
        stem += " [EN (AI)]"
    return stem + ".cbz"


def book_stem(file_name):
    return file_name[:-4] if file_name.lower().endswith(".cbz") else file_name


def writable_method(info):
    """Keeps an entry's compression where Python can write it again; Deflate elsewhere."""
    if info.compress_type in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        return info.compress_type
    return zipfile.ZIP_DEFLATED


def copy_entry(source, info, target, data=None, name=None):
    """Writes an entry of `source` into `target` with its name (or `name`), time and mode; its
    bytes unchanged unless `data` replaces them."""
    out = zipfile.ZipInfo(info.filename if name is None else name, date_time=info.date_time)
    out.external_attr = info.external_attr
    out.create_system = info.create_system
    out.compress_type = writable_method(info)
    if data is None:
        data = source.read(info)
    target.writestr(out, data)


# Temporary files are named by the writing process, never by the target: a target's name may
# use all 255 bytes a file name can have, and a name built on it would not fit.
PART_PREFIX = ".mit-"
PART_SUFFIX = ".part"


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True
    return True


def remove_partial(target):
    """Removes what a killed writer in the target's folder may have left: temporary files of
    processes that have ended, and those an older version of this program named after `target`."""
    folder, name = os.path.split(os.fspath(target))
    try:
        names = os.listdir(folder or ".")
    except OSError:
        return
    for n in names:
        if not n.endswith(PART_SUFFIX):
            continue
        stale = n.startswith("." + name + ".")
        if n.startswith(PART_PREFIX):
            pid = n[len(PART_PREFIX):].split("-", 1)[0]
            stale = pid.isdigit() and int(pid) != os.getpid() and not _pid_alive(int(pid))
        if stale:
            try:
                os.unlink(os.path.join(folder, n))
            except OSError:
                pass


class AtomicFile:
    """A file written under a short hidden temporary name in the target's folder and renamed over
    the target only when complete, so a reader never sees half of it. It is created with the
    permissions the user's umask gives new files, like any file the user makes. Used as a context
    manager; the temporary file is removed on any failure, including a signal turned into an
    exception."""

    def __init__(self, target):
        self.target = os.fspath(target)
        self.path = None
        self.file = None

    def __enter__(self):
        folder = os.path.dirname(self.target) or "."
        flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
        while True:
            path = os.path.join(folder, f"{PART_PREFIX}{os.getpid()}-{secrets.token_hex(4)}{PART_SUFFIX}")
            try:
                fd = os.open(path, flags, 0o666)
                break
            except FileExistsError:
                continue
        self.path = path
        self.file = os.fdopen(fd, "w+b")
        return self.file

    def __exit__(self, kind, value, trace):
        try:
            if kind is None:
                self.file.flush()
                os.fsync(self.file.fileno())
                self.file.close()
                os.replace(self.path, self.target)
                self.path = None
        finally:
            self._discard()
        return False

    def _discard(self):
        """Closes and removes the temporary file unless it took the target's name. Closing
        flushes what is still buffered, which fails again on a full disk; the error that brought
        us here is the one to report, and the file goes all the same."""
        try:
            if not self.file.closed:
                self.file.close()
        except OSError:
            pass
        finally:
            if self.path is not None:
                try:
                    os.unlink(self.path)
                except OSError:
                    pass
