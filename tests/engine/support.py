"""What the engine folder's tests share: where the programs are, books made on the spot, and runs
of the programs as the application starts them."""

import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

from PIL import Image

ENGINE = os.environ.get("KOBARIN_ENGINE_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "packages", "engine")
FAKES = os.environ.get("KOBARIN_TEST_FAKES") or os.path.join(os.path.dirname(__file__), "..", "fakes")
PYTHON = "/usr/bin/python3"
PROGRESS = "@@PROGRESS "
# The key a run gets unless a test says otherwise: the engine's chat translator refuses to start
# without one.
STAND_IN_KEY = "sk-stand-in"

sys.path.insert(0, ENGINE)


def picture(size, color, fmt="PNG"):
    out = io.BytesIO()
    Image.new("RGB", size, color).save(out, fmt)
    return out.getvalue()


def write_book(path, entries):
    """entries: (name, bytes) in archive order."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6)), data)


def read_book(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}, [i.filename for i in z.infolist()]


def image(data):
    img = Image.open(io.BytesIO(data))
    img.load()
    return img


def records(stdout):
    out = []
    for line in stdout.splitlines():
        if line.startswith(PROGRESS):
            out.append(json.loads(line[len(PROGRESS):]))
    return out


class TempCase(unittest.TestCase):
    """A test with a fresh folder of its own in `root`."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name


class Workspace(TempCase):
    """A workspace with library/, translated/ and a system folder, as a translation run sees it."""

    def setUp(self):
        super().setUp()
        self.library = os.path.join(self.root, "library")
        self.translated = os.path.join(self.root, "translated")
        self.system = os.path.join(self.root, "system")
        self.jobs = os.path.join(self.system, "jobs")
        self.project = os.path.join(self.system, "manga-image-translator")
        for d in (self.library, self.translated, self.jobs, self.project):
            os.makedirs(d)
        self.stub_log = os.path.join(self.root, "stub.log")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("MIT_", "OPENAI_", "STUB_"))}
        env.update({
            "PYTHONPATH": os.path.join(FAKES, "engine"),
            "PYTHONDONTWRITEBYTECODE": "1",
            "MIT_INPUT_DIR": self.library,
            "MIT_OUTPUT_DIR": self.translated,
            "MIT_WORK_DIR": self.jobs,
            "MIT_PROJECT_ROOT": self.project,
            "MIT_TRANSLATE_OPTS": json.dumps({"attempts": 0, "pageFormat": "png"}, separators=(",", ":")),
            "OPENAI_API_KEY": STAND_IN_KEY,
            "STUB_LOG": self.stub_log,
            "STUB_SLEEP_SCALE": "0",
        })
        env.update(extra)
        return env

    def command(self, *args):
        return [PYTHON, os.path.join(ENGINE, "batch_translate.py"), *args]

    def translate(self, *args, **env):
        return subprocess.run(self.command(*args), cwd=self.project, env=self.env(**env),
                              capture_output=True, text=True, timeout=120)

    def stub_lines(self):
        try:
            with open(self.stub_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


INVOKE = os.environ.get("KOBARIN_INVOKE")


@unittest.skipUnless(INVOKE, "needs the built kobarin-invoke")
class AppWorkspace(TempCase):
    """A workspace with a settings file and a translator environment (Debian's Python), driven
    through the application's commands with kobarin-invoke. HOME is a folder of the test's own."""

    def setUp(self):
        super().setUp()
        self.ws = os.path.join(self.root, "ws")
        self.library = os.path.join(self.ws, "library")
        self.home = os.path.join(self.root, "home")
        self.system = os.path.join(self.ws, "system")
        env_bin = os.path.join(self.system, "venv-translator", "bin")
        for d in (self.library, self.home, env_bin):
            os.makedirs(d)
        with open(os.path.join(self.ws, ".kobarin-config.json"), "w") as f:
            f.write("{}")
        os.symlink(PYTHON, os.path.join(env_bin, "python"))

    def invoke(self, command, args, **env):
        """The command's answer and the events it sent, in order."""
        full = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "MIT_", "OPENAI_"))}
        full.update(HOME=self.home, PYTHONDONTWRITEBYTECODE="1", **env)
        run = subprocess.run([INVOKE, command, json.dumps(args)], capture_output=True, text=True, timeout=120,
                             env=full)
        events = [json.loads(line) for line in run.stderr.splitlines() if line.startswith("{")]
        return json.loads(run.stdout), events
