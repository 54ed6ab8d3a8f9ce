"""The engine's own chat translator, manga_translator/translators/chatgpt.py at the commit the
set-up pins, run with the hooks' guard against the stand-in chat client: its retry loop is the
engine's code, and this is where what a failing service costs is counted.

The engine is GPL-3.0 and none of it is kept here: the test reads the file from a clone of the
engine's repository named by KOBARIN_MIT_GIT_DIR (git --git-dir), and is skipped without one.
The modules that file imports beside the chat client (its configuration, its base class, the
console library) are replaced by the small ones below.
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from support import ENGINE, FAKES, PYTHON

sys.path.insert(0, ENGINE)
import setup_downloader  # noqa: E402

GIT_DIR = os.environ.get("KOBARIN_MIT_GIT_DIR")

STAND_INS = {
    "manga_translator/__init__.py": "",
    "manga_translator/manga_translator.py": "_global_console = None\n",
    "manga_translator/translators/__init__.py": "",
    "manga_translator/translators/keys.py": """
        import os
        OPENAI_API_KEY = os.getenv('OPENAI_API_KEY', '')
        OPENAI_MODEL = os.getenv('OPENAI_MODEL', 'chatgpt-4o-latest')
        OPENAI_HTTP_PROXY = os.getenv('OPENAI_HTTP_PROXY')
        OPENAI_GLOSSARY_PATH = os.getenv('OPENAI_GLOSSARY_PATH', './dict/mit_glossary.txt')
        OPENAI_API_BASE = os.getenv('OPENAI_API_BASE', 'https://api.openai.com/v1')
        """,
    "manga_translator/translators/common.py": """
        import logging
        VALID_LANGUAGES = {'JPN': 'Japanese', 'ENG': 'English'}
        class MissingAPIKeyException(Exception):
            pass
        class CommonTranslator:
            def __init__(self):
                self.logger = logging.getLogger('chatgpt')
            @staticmethod
            def _resolve_model(model_name, default):
                return model_name if model_name else default
        """,
    "manga_translator/translators/config_gpt.py": """
        class ConfigGPT:
            include_template = False
            prompt_template = ''
            chat_system_template = 'Translate into {to_lang}.'
            glossary_system_template = '{glossary_text}'
            temperature = 0.5
            top_p = 1
            verbose_logging = False
            def __init__(self, config_key):
                pass
            def get_chat_sample(self, to_lang):
                return None
        """,
    "rich/__init__.py": "",
    "rich/console.py": "class Console:\n    def print(self, *args, **kwargs):\n        pass\n",
    "rich/panel.py": "class Panel:\n    def __init__(self, *args, **kwargs):\n        pass\n",
}

# Translates one page of `lines` lines with the engine's translator and prints what it cost.
DRIVER = """
import asyncio, json, os, sys, time
sys.path.insert(0, os.environ['ENGINE'])
from manga_translator.translators import chatgpt
guarded = sys.argv[1] == 'guarded'
if guarded:
    from mit_hooks.chat import ChatStop, ChatWatch, guard
    guard(chatgpt.OpenAITranslator, ChatWatch())
slept = [0.0]
class Clock:
    def __getattr__(self, name):
        return getattr(asyncio, name)
    @staticmethod
    async def sleep(seconds):
        slept[0] += seconds
        await asyncio.sleep(0)
if os.environ.get('REAL_TIME') != '1':
    chatgpt.asyncio = Clock()
lines = ['テキスト%d' % n for n in range(int(sys.argv[2]))]
started = time.monotonic()
outcome = 'returned'
try:
    got = asyncio.run(chatgpt.OpenAITranslator()._translate(None, 'JPN', 'ENG', lines))
    outcome = 'source text kept' if got == lines else 'translated'
except BaseException as e:
    outcome = type(e).__name__ + ' ' + type(getattr(e, 'error', e)).__name__
with open(os.environ['STUB_LOG']) as f:
    requests = f.read().split().count('request')
print(json.dumps({'outcome': outcome, 'requests': requests, 'slept': round(slept[0], 1),
                  'seconds': round(time.monotonic() - started, 1)}))
"""


@unittest.skipUnless(GIT_DIR, "needs a clone of manga-image-translator in KOBARIN_MIT_GIT_DIR")
class EngineChatTranslator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        for path, text in STAND_INS.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
        source = subprocess.run(
            ["git", "--git-dir", GIT_DIR, "show", f"{setup_downloader.MIT_COMMIT}:manga_translator/translators/chatgpt.py"],
            check=True, capture_output=True).stdout
        with open(os.path.join(root, "manga_translator", "translators", "chatgpt.py"), "wb") as f:
            f.write(source)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def cost(self, mode, lines, **env):
        log = os.path.join(self.tmp.name, "requests.log")
        open(log, "w").close()
        full = {k: v for k, v in os.environ.items() if not k.startswith(("OPENAI_", "STUB_"))}
        # The engine's file and its stand-in neighbours come first; the stand-in chat client after them.
        full.update(PYTHONPATH=os.pathsep.join([self.tmp.name, os.path.join(FAKES, "engine")]),
                    ENGINE=ENGINE, STUB_LOG=log, OPENAI_API_KEY="sk-stand-in", STUB_FAIL_ALL="1",
                    PYTHONDONTWRITEBYTECODE="1", **env)
        run = subprocess.run([PYTHON, "-c", DRIVER, mode, str(lines)], capture_output=True, text=True, env=full,
                             timeout=600, cwd=self.tmp.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout.splitlines()[-1])

    def test_what_a_failing_service_costs_a_page(self):
        # (service answer, lines, engine alone: requests, guarded: outcome, requests)
        cases = [
            ("revoked key", {"STUB_FAIL_STATUS": "401"}, 1, 9, "ChatStop AuthenticationError", 1),
            ("revoked key", {"STUB_FAIL_STATUS": "401"}, 8, 135, "ChatStop AuthenticationError", 1),
            ("unknown model", {"STUB_FAIL_STATUS": "404"}, 8, 135, "ChatStop NotFoundError", 1),
            ("no credits", {"STUB_FAIL_STATUS": "402"}, 8, 135, "ChatStop APIStatusError", 1),
            ("no network", {"STUB_FAIL_STATUS": "connection"}, 8, 135, "ChatStop APIConnectionError", 3),
            ("rate limited", {"STUB_FAIL_STATUS": "429"}, 8, 180, "ChatStop RateLimitError", 4),
        ]
        for label, env, lines, alone, outcome, guarded in cases:
            with self.subTest(label, lines=lines):
                engine = self.cost("alone", lines, **env)
                self.assertEqual((engine["outcome"], engine["requests"]), ("source text kept", alone))
                ours = self.cost("guarded", lines, **env)
                self.assertEqual((ours["outcome"], ours["requests"]), (outcome, guarded))


@unittest.skipUnless(GIT_DIR, "needs a clone of manga-image-translator in KOBARIN_MIT_GIT_DIR")
class ImportList(unittest.TestCase):
    def test_the_list_beside_the_lock_is_that_of_the_pinned_commit(self):
        script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "engine-imports.py")
        run = subprocess.run([PYTHON, script, "--git-dir", GIT_DIR], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(ENGINE, "requirements-translator.imports.txt"), encoding="utf-8") as f:
            self.assertEqual(run.stdout, f.read())


if __name__ == "__main__":
    unittest.main()
