#!/usr/bin/env python3
"""Installs the translation engine and the gallery downloader into a system folder.

    setup_downloader.py --workspace WORKSPACE --system SYSTEM [--plugins PACKAGE ...]

Run by the set-up script with the portable interpreter. In order: the engine checkout
manga-image-translator at the pinned commit, the environment venv-translator with the engine's
locked requirements, the environment venv-downloader with doujinshi-dl and the plug-ins, and the
copies of this folder's engine files. Each part is built beside its final place and renamed into
it only when complete, so a failure leaves the last good installation as it was. One progress line
per step; exit status 0 only when everything is in place.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import urllib.request

MIT_COMMIT = "00711c5c645f0fa0f95d4431251d2d681ec34128"
MIT_ARCHIVE_URL = "https://codeload.github.com/zyddnys/manga-image-translator/tar.gz/" + MIT_COMMIT

HERE = os.path.dirname(os.path.abspath(__file__))
LOCK = "requirements-translator.lock.txt"
ENGINE_FILES = ("batch_translate.py", "config", "mit_hooks", "fonts")
DOWNLOAD_TIMEOUT = 120

# A distribution name with optional extras and version clauses: what the application accepts as a
# plug-in. Nothing else reaches pip's command line, and every name comes after "--".
_NAME = r"[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?"
_VERSION = r"(?:===|==|!=|<=|>=|~=|<|>)[A-Za-z0-9._*+!-]+"
PACKAGE_SPEC = re.compile(rf"^{_NAME}(?:\[{_NAME}(?:,{_NAME})*\])?(?:{_VERSION}(?:,{_VERSION})*)?$")


class StepFailed(Exception):
    pass


def say(text):
    print(text, flush=True)


def check_plugins(plugins):
    for p in plugins:
        if len(p) > 200 or not PACKAGE_SPEC.match(p):
            raise StepFailed(f"Not a package name: {p}")


def remove(path):
    if os.path.islink(path) or os.path.isfile(path):
        os.unlink(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


def put_in_place(staged, final):
    """Renames `staged` over `final`; the old `final` is kept aside until the rename succeeded."""
    old = final + ".old"
    remove(old)
    if os.path.lexists(final):
        os.rename(final, old)
    try:
        os.rename(staged, final)
    except OSError:
        if os.path.lexists(old):
            os.rename(old, final)
        raise
    remove(old)


def run(argv, what):
    """Runs a program with its output passed through line by line; fails the step on a bad exit."""
    try:
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    except OSError as e:
        raise StepFailed(f"{what}: couldn't start {argv[0]}: {e.strerror}")
    with proc:
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line:
                print("  " + line, flush=True)
    if proc.returncode != 0:
        raise StepFailed(f"{what} (exit status {proc.returncode})")


def relocate(env_dir, staged_dir):
    """A new environment's scripts name the folder they were made in; point them at the final one."""
    old, new = staged_dir.encode(), env_dir.encode()
    bin_dir = os.path.join(staged_dir, "bin")
    for name in os.listdir(bin_dir):
        path = os.path.join(bin_dir, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if old in data and b"\0" not in data[:4096]:
            with open(path, "wb") as f:
                f.write(data.replace(old, new))
    cfg = os.path.join(staged_dir, "pyvenv.cfg")
    if os.path.isfile(cfg):
        with open(cfg, "rb") as f:
            data = f.read()
        with open(cfg, "wb") as f:
            f.write(data.replace(old, new))


def make_env(python, final, install):
    """Builds a virtual environment beside `final`, runs `install(env_python)` in it, then moves
    it into place."""
    staged = final + ".new"
    remove(staged)
    try:
        run([python, "-m", "venv", staged], f"Creating {os.path.basename(final)}")
        env_python = os.path.join(staged, "bin", "python")
        if not os.path.exists(env_python):
            raise StepFailed(f"Creating {os.path.basename(final)}: no bin/python in it")
        install(env_python)
        relocate(final, staged)
        put_in_place(staged, final)
    except BaseException:
        remove(staged)
        raise


def safe_members(archive, top):
    for m in archive.getmembers():
        parts = m.name.split("/")
        if m.name.startswith("/") or ".." in parts or parts[0] != top:
            raise StepFailed(f"The engine archive holds an unsafe entry: {m.name}")
        if not (m.isfile() or m.isdir()):
            continue  # links and devices are never needed by the engine's sources
        yield m


def fetch_archive(source, target):
    if os.path.isfile(source):
        shutil.copyfile(source, target)
        return
    if not source.startswith("https://"):
        raise StepFailed(f"Not an HTTPS address or a file: {source}")
    try:
        with urllib.request.urlopen(source, timeout=DOWNLOAD_TIMEOUT) as reply, open(target, "wb") as out:
            shutil.copyfileobj(reply, out)
    except OSError as e:
        raise StepFailed(f"Downloading the engine failed: {e}")


def install_engine(system, source):
    final = os.path.join(system, "manga-image-translator")
    try:
        with open(os.path.join(final, ".pinned-commit"), encoding="utf-8") as f:
            if f.read().strip() == MIT_COMMIT:
                say(f"[SETUP] manga-image-translator {MIT_COMMIT[:10]} is already in place.")
                return
    except OSError:
        pass
    say(f"[SETUP] Fetching manga-image-translator at {MIT_COMMIT[:10]}…")
    for name in os.listdir(system):
        if name.startswith(".engine-"):  # left by a run that was killed while it unpacked
            shutil.rmtree(os.path.join(system, name), ignore_errors=True)
    staging = tempfile.mkdtemp(prefix=".engine-", dir=system)
    try:
        archive_path = os.path.join(staging, "engine.tar.gz")
        fetch_archive(source, archive_path)
        with open(archive_path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        say(f"  archive sha256 {digest}")
        try:
            with tarfile.open(archive_path, "r:gz") as archive:
                tops = {m.name.split("/")[0] for m in archive.getmembers()}
                if len(tops) != 1:
                    raise StepFailed("The engine archive doesn't have one top folder.")
                top = tops.pop()
                members = list(safe_members(archive, top))
                # The standard library's own guard against unsafe entries, where it has one.
                guard = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
                archive.extractall(os.path.join(staging, "x"), members=members, **guard)
        except (tarfile.TarError, EOFError, OSError) as e:
            raise StepFailed(f"Unpacking the engine failed: {e}")
        tree = os.path.join(staging, "x", top)
        with open(os.path.join(tree, ".pinned-commit"), "w", encoding="utf-8") as f:
            f.write(MIT_COMMIT + "\n")
        put_in_place(tree, final)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    say("[SETUP] manga-image-translator ready.")


def install_translator(system, python):
    final = os.path.join(system, "venv-translator")
    lock = os.path.join(HERE, LOCK)
    with open(lock, "rb") as f:
        wanted = f.read()
    stamp = os.path.join(final, ".installed-lock")
    try:
        with open(stamp, "rb") as f:
            if f.read() == wanted and os.path.exists(os.path.join(final, "bin", "python")):
                say(f"[SETUP] Translator packages match {LOCK}; nothing to install.")
                return
    except OSError:
        pass
    say(f"[SETUP] Installing the translator packages from {LOCK} (the long step)…")

    def install(env_python):
        run([env_python, "-m", "pip", "install", "--disable-pip-version-check", "--no-input", "-r", lock],
            f"pip install: -r {LOCK}")
        with open(os.path.join(os.path.dirname(os.path.dirname(env_python)), ".installed-lock"), "wb") as f:
            f.write(wanted)

    make_env(python, final, install)
    say("[SETUP] venv-translator ready.")


def install_downloader(system, python, plugins):
    final = os.path.join(system, "venv-downloader")
    say("[SETUP] Installing doujinshi-dl" + (" with " + ", ".join(plugins) if plugins else "") + " into venv-downloader…")

    def install(env_python):
        run([env_python, "-m", "pip", "install", "--disable-pip-version-check", "--no-input", "--upgrade", "--",
             "doujinshi-dl", *plugins], "pip install: doujinshi-dl")
        if not os.path.exists(os.path.join(os.path.dirname(env_python), "doujinshi-dl")):
            raise StepFailed("pip installed no doujinshi-dl program")

    make_env(python, final, install)
    say("[SETUP] venv-downloader ready.")


def copy_engine_files(system):
    say("[SETUP] Copying the engine files…")
    for name in ENGINE_FILES + (LOCK,):
        src = os.path.join(HERE, name)
        if not os.path.exists(src):
            raise StepFailed(f"The engine folder has no {name}")
        staged = os.path.join(system, f".{name}.new")
        remove(staged)
        try:
            if os.path.isdir(src):
                shutil.copytree(src, staged, ignore=shutil.ignore_patterns("__pycache__"))
            else:
                shutil.copyfile(src, staged)
            put_in_place(staged, os.path.join(system, name))
        except BaseException:
            remove(staged)
            raise


def parse_args(argv):
    p = argparse.ArgumentParser(description="Install the translation engine and the downloader.")
    p.add_argument("--workspace", required=True)
    p.add_argument("--system", required=True)
    p.add_argument("--plugins", nargs="*", default=[])
    # For offline installs and tests: a local copy of the engine's source archive, and the
    # interpreter the environments are made with (the one running this program by default).
    p.add_argument("--engine-archive", default=MIT_ARCHIVE_URL, help=argparse.SUPPRESS)
    p.add_argument("--python", default=sys.executable, help=argparse.SUPPRESS)
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    system = os.path.abspath(args.system)
    try:
        check_plugins(args.plugins)
        os.makedirs(system, exist_ok=True)
        install_engine(system, args.engine_archive)
        install_translator(system, args.python)
        install_downloader(system, args.python, args.plugins)
        copy_engine_files(system)
    except StepFailed as e:
        say(f"✗ Set-up failed: {e}")
        return 1
    except OSError as e:
        say(f"✗ Set-up failed: {e.strerror or e}: {e.filename or ''}".rstrip(": "))
        return 1
    except KeyboardInterrupt:
        say("✗ Set-up stopped.")
        return 1
    say("[SETUP] ✓ All components are installed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
