"""setup_downloader.py with a stand-in interpreter and pip, and a local copy of the engine's source
archive: what it leaves in the system folder, and what it leaves when a step fails."""

import io
import os
import re
import subprocess
import tarfile
import unittest

from support import ENGINE, FAKES, PYTHON, TempCase

import setup_downloader

FAKE_PYTHON = os.path.join(FAKES, "engine_setup", "python")
TOP = "manga-image-translator-" + setup_downloader.MIT_COMMIT


def tar_gz(path, members):
    """members: (name, bytes or None for a folder, or ("link", target))."""
    with tarfile.open(path, "w:gz") as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif isinstance(data, tuple):
                info.type = tarfile.SYMTYPE
                info.linkname = data[1]
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))


class Setup(TempCase):
    def setUp(self):
        super().setUp()
        self.system = os.path.join(self.root, "system")
        self.archive = os.path.join(self.root, "engine.tar.gz")
        self.pip_log = os.path.join(self.root, "pip.log")
        tar_gz(self.archive, [(TOP, None), (TOP + "/manga_translator", None),
                              (TOP + "/manga_translator/__init__.py", b"# engine\n")])

    def setup(self, *plugins, archive=None, **env):
        args = [PYTHON, os.path.join(ENGINE, "setup_downloader.py"), "--workspace", self.root,
                "--system", self.system, "--engine-archive", archive or self.archive, "--python", FAKE_PYTHON]
        if plugins:
            args += ["--plugins", *plugins]
        return subprocess.run(args, capture_output=True, text=True, timeout=120,
                              env={**os.environ, "FAKE_PIP_LOG": self.pip_log, "PYTHONDONTWRITEBYTECODE": "1", **env})

    def pip_calls(self):
        try:
            with open(self.pip_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def leftovers(self):
        return sorted(n for n in os.listdir(self.system) if n.endswith((".new", ".old")) or n.startswith("."))

    def test_fresh_install_puts_everything_in_place(self):
        # What a set-up killed half-way would have left.
        os.makedirs(os.path.join(self.system, ".engine-killed", "x"))
        os.makedirs(os.path.join(self.system, "venv-translator.new", "bin"))
        run = self.setup("doujinshi-dl-plugin-a", "other-plugin[extra]>=1.0")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        s = self.system
        with open(os.path.join(s, "manga-image-translator", ".pinned-commit")) as f:
            self.assertEqual(f.read().strip(), setup_downloader.MIT_COMMIT)
        self.assertTrue(os.path.isfile(os.path.join(s, "manga-image-translator", "manga_translator", "__init__.py")))
        self.assertTrue(os.path.exists(os.path.join(s, "venv-translator", "bin", "python")))
        program = os.path.join(s, "venv-downloader", "bin", "doujinshi-dl")
        with open(program) as f:
            self.assertEqual(f.readline().strip(), f"#!{s}/venv-downloader/bin/python",
                             "the program must name the environment where it ended up")
        with open(os.path.join(s, "venv-downloader", "pyvenv.cfg")) as f:
            self.assertNotIn(".new", f.read())
        for name in ("batch_translate.py", "config/production[JP]-deepseek.json", "mit_hooks/books.py",
                     "requirements-translator.lock.txt"):
            self.assertTrue(os.path.exists(os.path.join(s, name)), name)
        with open(os.path.join(ENGINE, "requirements-translator.lock.txt"), "rb") as a, \
                open(os.path.join(s, "requirements-translator.lock.txt"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(self.leftovers(), [])

        calls = self.pip_calls()
        self.assertEqual(len(calls), 2)
        self.assertRegex(calls[0], r"^venv-translator\.new .*-r \S*requirements-translator\.lock\.txt$")
        self.assertTrue(calls[1].startswith("venv-downloader.new "))
        self.assertTrue(calls[1].endswith("--upgrade -- doujinshi-dl doujinshi-dl-plugin-a other-plugin[extra]>=1.0"))

        # One line per step, each matching the step it starts as the set-up screen follows them.
        lines = [line for line in run.stdout.splitlines() if line.startswith("[SETUP] ")]
        for pattern in ("manga-image-translator", "requirements-translator", "venv-downloader"):
            self.assertTrue(any(pattern in line for line in lines), pattern)
        self.assertEqual(run.stdout.splitlines()[-1], "[SETUP] ✓ All components are installed.")

    def test_second_run_keeps_what_is_current(self):
        self.assertEqual(self.setup().returncode, 0)
        os.remove(self.pip_log)
        run = self.setup()
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("already in place", run.stdout)
        calls = self.pip_calls()
        self.assertEqual(len(calls), 1, "only the downloader is installed again")
        self.assertTrue(calls[0].startswith("venv-downloader.new "))

    def test_failed_step_leaves_nothing_half_made(self):
        bad_archive = os.path.join(self.root, "bad.tar.gz")
        with open(bad_archive, "wb") as f:
            f.write(b"not a tar archive")
        escaping = os.path.join(self.root, "escaping.tar.gz")
        tar_gz(escaping, [(TOP, None), (TOP + "/../../evil.txt", b"x")])
        two_tops = os.path.join(self.root, "two.tar.gz")
        tar_gz(two_tops, [(TOP + "/a.py", b""), ("other/b.py", b"")])
        cases = [
            # what fails, how, what must not exist afterwards
            ("engine archive unreadable", {"archive": bad_archive}, "Unpacking the engine failed",
             ["manga-image-translator", "venv-translator"]),
            ("engine archive escapes", {"archive": escaping}, "unsafe entry", ["manga-image-translator"]),
            ("engine archive with two tops", {"archive": two_tops}, "one top folder", ["manga-image-translator"]),
            ("translator packages", {"FAKE_PIP_FAIL": "requirements-translator"}, "pip install: -r",
             ["venv-translator", "venv-downloader", "requirements-translator.lock.txt", "batch_translate.py"]),
            ("downloader", {"FAKE_PIP_FAIL": "doujinshi-dl"}, "pip install: doujinshi-dl",
             ["venv-downloader", "requirements-translator.lock.txt"]),
        ]
        for label, how, reason, absent in cases:
            with self.subTest(label):
                run = self.setup(**how)
                self.assertEqual(run.returncode, 1, run.stdout)
                last = run.stdout.splitlines()[-1]
                self.assertTrue(last.startswith("✗ Set-up failed: "), last)
                self.assertIn(reason, last)
                for name in absent:
                    self.assertFalse(os.path.exists(os.path.join(self.system, name)), name)
                self.assertEqual(self.leftovers(), [])
                self.assertFalse(os.path.exists(os.path.join(self.root, "evil.txt")))
                subprocess.run(["rm", "-rf", self.system], check=True)

    def test_failed_repair_keeps_the_working_installation(self):
        self.assertEqual(self.setup().returncode, 0)
        marker = os.path.join(self.system, "venv-downloader", "bin", "doujinshi-dl")
        with open(marker) as f:
            before = f.read()
        run = self.setup("new-plugin", FAKE_PIP_FAIL="new-plugin")
        self.assertEqual(run.returncode, 1)
        with open(marker) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.leftovers(), [])

    def test_plugin_names_never_become_options(self):
        for bad in ("--index-url=http://127.0.0.1/", "-e.", "name; rm -rf /", "pkg @ file:///tmp/x", "../x", ""):
            with self.subTest(bad):
                run = self.setup(bad)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(self.pip_calls(), [])
                self.assertFalse(os.path.exists(os.path.join(self.system, "venv-downloader")))

    def test_commit_line_is_where_the_application_reads_it(self):
        with open(os.path.join(ENGINE, "setup_downloader.py"), encoding="utf-8") as f:
            lines = [line for line in f.read().split("\n") if line.startswith('MIT_COMMIT = "')]
        self.assertEqual(len(lines), 1)
        commit = lines[0][len('MIT_COMMIT = "'):].rstrip('"')
        self.assertRegex(commit, r"^[0-9a-f]{40}$")
        self.assertEqual(commit, setup_downloader.MIT_COMMIT)


class RealEnvironment(TempCase):
    def test_environment_built_beside_works_where_it_ends_up(self):
        final = os.path.join(self.root, "venv-downloader")
        setup_downloader.make_env(PYTHON, final, lambda env_python: None)
        self.assertFalse(os.path.exists(final + ".new"))
        run = subprocess.run([os.path.join(final, "bin", "pip"), "--version"], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(final + "/lib/", run.stdout)


class Lock(unittest.TestCase):
    def test_every_requirement_is_pinned_exactly(self):
        with open(os.path.join(ENGINE, "requirements-translator.lock.txt"), encoding="utf-8") as f:
            lines = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        self.assertTrue(lines)
        # Beside exact pins: the package indexes the engine's own list names, and an archive of
        # one commit for a package the engine takes from its sources.
        options = [line for line in lines if line.startswith("-")]
        for line in options:
            self.assertRegex(line, r"^--extra-index-url https://[A-Za-z0-9./_-]+$")
        pins = [line for line in lines if not line.startswith("-")]
        for line in pins:
            self.assertRegex(line, r"^[A-Za-z0-9][A-Za-z0-9._-]*(\[[a-z]+\])?(==[0-9][A-Za-z0-9.+!-]*"
                                   r"| @ https://github\.com/[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+/archive/[0-9a-f]{40}\.zip)$")
        names = [re.split(r"==| @ |\[", line)[0].lower() for line in pins]
        self.assertEqual(len(names), len(set(names)), "a package pinned twice")


if __name__ == "__main__":
    unittest.main()
