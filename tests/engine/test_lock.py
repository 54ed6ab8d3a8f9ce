"""The translator packages' lock against the engine it is installed for: every module the engine
imports when it starts comes from a locked distribution, and no two locked distributions ask for
versions of a third that the lock doesn't hold."""

import os
import re
import subprocess
import textwrap
import unittest

from support import ENGINE, PYTHON, TempCase

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "engine-imports.py")

LOCK = os.path.join(ENGINE, "requirements-translator.lock.txt")
IMPORTS = os.path.join(ENGINE, "requirements-translator.imports.txt")

# Modules whose distribution goes by another name.
DISTRIBUTION_OF = {
    "PIL": "pillow",
    "backports": "backports.cached-property",
    "cv2": "opencv-python",
    "dotenv": "python-dotenv",
    "freetype": "freetype-py",
    "google": "google-genai",
    "hyphen": "pyhyphen",
    "skimage": "scikit-image",
}

# What the distributions' metadata declares about other distributions of the lock, by the
# version it is declared for: (distribution, its version, the distribution it needs, the versions
# it accepts). The engine's own requirements come first.
DECLARED = (
    ("manga-image-translator", None, "numpy", "==1.26.4"),
    ("manga-image-translator", None, "py3langid", "==0.2.2"),
    ("manga-image-translator", None, "torch", ">=2.6.0"),
    ("manga-image-translator", None, "openai", "==1.63.0"),
    ("manga-image-translator", None, "httpx", "==0.27.2"),
    ("manga-image-translator", None, "pydantic", "==2.5.0"),
    ("manga-image-translator", None, "protobuf", ">=3.20.2,<6.0.0"),
    ("py3langid", "0.3.0", "numpy", ">=2.0.0"),
    ("torchvision", "0.20.1", "torch", "==2.5.1"),
    ("torchvision", "0.21.0", "torch", "==2.6.0"),
    ("google-genai", "1.2.0", "pydantic", ">=2.0.0,<3.0.0"),
    ("google-genai", "1.2.0", "websockets", ">=13.0,<15.0"),
    ("google-genai", "1.2.0", "requests", ">=2.28.1,<3.0.0"),
    ("google-genai", "1.3.0", "httpx", ">=0.28.1,<1.0.0"),
    ("openai", "1.63.0", "httpx", ">=0.23.0,<1"),
    ("openai", "1.63.0", "pydantic", ">=1.9.0,<3"),
    ("openai", "1.63.0", "tqdm", ">4"),
    ("groq", "0.18.0", "httpx", ">=0.23.0,<1"),
    ("groq", "0.18.0", "pydantic", ">=1.9.0,<3"),
    ("fastapi", "0.115.8", "pydantic", ">=1.7.4,<3.0.0"),
    ("transformers", "4.49.0", "huggingface-hub", ">=0.26.0,<1.0"),
    ("transformers", "4.49.0", "safetensors", ">=0.4.1"),
    ("transformers", "4.49.0", "numpy", ">=1.17"),
    ("accelerate", "1.4.0", "numpy", ">=1.17,<3.0.0"),
    ("accelerate", "1.4.0", "torch", ">=2.0.0"),
    ("accelerate", "1.4.0", "huggingface-hub", ">=0.21.0"),
    ("accelerate", "1.4.0", "safetensors", ">=0.4.3"),
    ("opencv-python", "4.10.0.84", "numpy", ">=1.21.2"),
    ("onnxruntime", "1.20.1", "numpy", ">=1.21.6"),
    ("pandas", "2.2.3", "numpy", ">=1.22.4"),
    ("scikit-image", "0.24.0", "numpy", ">=1.23"),
    ("scikit-image", "0.24.0", "networkx", ">=2.8"),
    ("scikit-image", "0.24.0", "pillow", ">=9.1"),
    ("shapely", "2.0.6", "numpy", ">=1.14,<3"),
    ("open-clip-torch", "2.29.0", "torch", ">=1.9.0"),
    ("kornia", "0.8.0", "torch", ">=1.9.1"),
    ("tensorboardx", "2.6.2.2", "protobuf", ">=3.20"),
)


def normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def read_lock(path=LOCK):
    """{distribution: version} of the lock; a distribution taken from an archive has version None."""
    pins = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line or line.startswith("--"):
                continue
            if " @ " in line:
                name, _ = line.split(" @ ", 1)
                pins[normalized(name)] = None
                continue
            name, version = line.split("==", 1)
            pins[normalized(re.sub(r"\[.*\]", "", name))] = version
    return pins


def version_key(text):
    """A release's numbers for comparing: "1.3.0.post6" -> (1, 3, 0, 6), the local part dropped."""
    text = text.split("+", 1)[0]
    return tuple(int(n) for n in re.findall(r"\d+", text))


def accepts(spec, version):
    """True when `version` meets every clause of `spec` (">=1.2,<3", "==2.0.0")."""
    v = version_key(version)
    for clause in spec.split(","):
        op, wanted = re.match(r"(==|!=|>=|<=|>|<)\s*(.+)", clause.strip()).groups()
        w = version_key(wanted)
        width = max(len(v), len(w))
        a, b = v + (0,) * (width - len(v)), w + (0,) * (width - len(w))
        ok = {"==": a == b, "!=": a != b, ">=": a >= b, "<=": a <= b, ">": a > b, "<": a < b}[op]
        if not ok:
            return False
    return True


def conflicts(pins, declared=DECLARED):
    """The declared requirements the lock breaks, as lines."""
    out = []
    for owner, owner_version, needed, spec in declared:
        if owner != "manga-image-translator" and pins.get(owner) != owner_version:
            continue
        have = pins.get(needed)
        if have is None:
            continue
        if not accepts(spec, have):
            out.append(f"{owner} {owner_version or ''} needs {needed}{spec}, the lock has {have}".replace("  ", " "))
    return out


def engine_modules(path=IMPORTS):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


class Coverage(unittest.TestCase):
    def test_every_module_the_engine_imports_comes_from_the_lock(self):
        pins = read_lock()
        modules = engine_modules()
        self.assertIn("torch", modules)
        missing = [m for m in modules if normalized(DISTRIBUTION_OF.get(m, m)) not in pins]
        self.assertEqual(missing, [], "modules the engine imports that no locked distribution provides")

    def test_the_module_list_is_that_of_the_pinned_commit(self):
        import setup_downloader

        with open(IMPORTS, encoding="utf-8") as f:
            self.assertIn(setup_downloader.MIT_COMMIT, f.readline())


class ImportList(TempCase):
    """scripts/engine-imports.py on a small engine of the same layout."""

    FILES = {
        "manga_translator/__init__.py": "import colorama\nfrom .core import *\n",
        "manga_translator/core.py": """
            import os
            import numpy as np
            from . import sub
            try:
                import xformers.ops
            except ImportError:
                pass
            if os.name:
                from regex import compile
            def later():
                import pandas
            class Model:
                import shapely
            """,
        "manga_translator/sub/__init__.py": "from PIL import Image\nfrom manga_translator.extra import thing\n",
        "manga_translator/extra.py": "import torch.nn\nthing = 1\n",
        "manga_translator/unused.py": "import groq\n",
    }

    def test_modules_imported_at_import_time_and_no_others(self):
        repo = os.path.join(self.root, "repo")
        for path, text in self.FILES.items():
            os.makedirs(os.path.dirname(os.path.join(repo, path)), exist_ok=True)
            with open(os.path.join(repo, path), "w") as f:
                f.write(textwrap.dedent(text))
        git = ["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@t"]
        subprocess.run(["git", "init", "-q", repo], check=True)
        subprocess.run(git + ["add", "."], check=True)
        subprocess.run(git + ["commit", "-qm", "engine"], check=True)
        run = subprocess.run([PYTHON, SCRIPT, "--git-dir", os.path.join(repo, ".git"), "--commit", "HEAD"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual([x for x in lines if not x.startswith("#")], ["PIL", "colorama", "numpy", "regex", "shapely",
                                                                      "torch"])
        self.assertIn("# xformers", lines)


class Conflicts(unittest.TestCase):
    def test_no_declared_requirement_is_broken(self):
        self.assertEqual(conflicts(read_lock()), [])

    def test_version_clauses(self):
        cases = (
            (">=2.0.0", "1.26.4", False), (">=2.0.0", "2.0.0", True), ("==2.6.0", "2.6.0+cpu", True),
            (">=0.23.0,<1", "0.27.2", True), (">=0.28.1,<1.0.0", "0.27.2", False), ("<6.0.0", "5.29.3", True),
            (">=1.21.2", "1.26.4", True), ("==1.3.0", "1.3.0.post6", False), ("!=2.0", "2.0.0", False),
        )
        for spec, version, ok in cases:
            with self.subTest(spec=spec, version=version):
                self.assertEqual(accepts(spec, version), ok)

    def test_a_lock_that_breaks_one_is_told(self):
        pins = {"py3langid": "0.3.0", "numpy": "1.26.4", "torchvision": "0.21.0", "torch": "2.5.1"}
        found = conflicts(pins)
        self.assertIn("py3langid 0.3.0 needs numpy>=2.0.0, the lock has 1.26.4", found)
        self.assertIn("torchvision 0.21.0 needs torch==2.6.0, the lock has 2.5.1", found)
        self.assertIn("manga-image-translator needs py3langid==0.2.2, the lock has 0.3.0", found)


if __name__ == "__main__":
    unittest.main()
