"""Runs against the stand-in that answers as manga-image-translator does where the hooks meet it:
its chat translator swallows the service's errors and gives the source text back, a page whose
text all got filtered out ends as "error-translating" with its picture unchanged, a page without
text as "skip-no-regions", a batch leaves such pages without a picture, and each progress hook is
called once without being awaited."""

import json
import os
import subprocess
import time

from support import ENGINE, Workspace, image, picture, read_book, records, write_book

RED = (255, 0, 0)
BLUE = (0, 0, 255)      # the chat service fails on this page's text
WHITE = (255, 255, 255)  # a page without text
GREY = (128, 128, 128)  # a page with only text the engine filters out ("…")
TEXT = (10, 200, 10)    # a page with text


class EngineContact(Workspace):
    def book(self, colors, name="Book [JP].cbz"):
        path = os.path.join(self.library, name)
        write_book(path, [(f"{n:02d}.png", picture((30 + n, 20), color)) for n, color in enumerate(colors, start=1)])
        return path

    def requests(self):
        return self.stub_lines().count("request")

    def warnings(self, run):
        return [(r["code"], r["page"]) for r in records(run.stdout) if r["stage"] == "warning"]

    def opts(self, **opts):
        return json.dumps({"attempts": 0, "pageFormat": "png", **opts})

    def test_service_failures_end_the_run_after_a_few_requests(self):
        # Eight lines a page: the engine's own loop would make 135 requests for each page.
        cases = [
            ("revoked key", {"STUB_FAIL_STATUS": "401", "STUB_FAIL_TEXT": "User not found."}, "auth", 1),
            ("no credits", {"STUB_FAIL_STATUS": "402", "STUB_FAIL_TEXT": "Insufficient credits"}, "credits", 1),
            ("unknown model", {"STUB_FAIL_STATUS": "404", "STUB_FAIL_TEXT": "No endpoints found for x/y."}, "model", 1),
            ("no network", {"STUB_FAIL_STATUS": "connection"}, "network", 3),
        ]
        for label, env, code, most in cases:
            with self.subTest(label):
                open(self.stub_log, "w").close()
                source = self.book([TEXT] * 5, name=f"{label} [JP].cbz")
                started = time.monotonic()
                run = self.translate("--file", source, STUB_FAIL_ALL="1", STUB_LINES="8", **env)
                self.assertLess(time.monotonic() - started, 30)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertEqual(self.warnings(run), [(code, 1)])
                self.assertLessEqual(self.requests(), most)
                self.assertEqual(os.listdir(self.translated), [])
                self.assertEqual(records(run.stdout)[-1], {"stage": "file-done", "ok": False, "skipped": False})

    def test_a_service_that_fails_page_after_page_ends_the_run(self):
        # Answered once, then rate limited for good: three pages in a row end the run.
        source = self.book([TEXT, BLUE, BLUE, BLUE, BLUE, BLUE])
        run = self.translate("--file", source, STUB_FAIL_STATUS="429")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(self.warnings(run), [("rate-limit", 2), ("rate-limit", 3), ("rate-limit", 4)])
        # One request for page 1, then the engine's own 1 + 3 retries of a rate-limited request.
        self.assertEqual(self.requests(), 1 + 3 * 4)

    def test_a_book_is_translated_only_when_a_page_was(self):
        cases = [
            ("failed pages beside a page without text", [WHITE, BLUE, BLUE], 1, False),
            ("no page has text", [WHITE, GREY], 0, True),
            ("one page translated", [WHITE, BLUE, TEXT], 0, True),
        ]
        for label, colors, status, written in cases:
            with self.subTest(label):
                name = f"{label} [JP].cbz"
                run = self.translate("--file", self.book(colors, name=name), STUB_FAIL_STATUS="none",
                                     STUB_FAIL_TEXT="boom")
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                target = os.path.join(self.translated, name.replace("[JP]", "[EN (AI)]"))
                self.assertEqual(os.path.exists(target), written)
                done = records(run.stdout)[-1]
                self.assertEqual(done, {"stage": "file-done", "ok": written, "skipped": False})
                if not written:
                    self.assertIn(f"✗ [ERROR] No page of {name} could be translated.", run.stdout)

    def test_pages_with_nothing_to_translate_send_nothing_and_warn_of_nothing(self):
        source = self.book([GREY, TEXT, WHITE])
        original = read_book(source)[0]
        run = self.translate("--file", source, MIT_TRANSLATE_OPTS=self.opts(attempts=2))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(self.warnings(run), [])
        self.assertNotIn("Trying page", run.stdout)
        self.assertEqual(self.requests(), 1)
        data, _ = read_book(os.path.join(self.translated, "Book [EN (AI)].cbz"))
        self.assertEqual(data["01.png"], original["01.png"])
        self.assertEqual(data["03.png"], original["03.png"])
        self.assertEqual(image(data["02.png"]).convert("RGB").getpixel((0, 0)), RED)

    def test_a_reply_that_is_really_empty_is_an_empty_reply(self):
        run = self.translate("--file", self.book([TEXT, TEXT]), STUB_REPLY="empty")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(self.warnings(run), [("empty-reply", 1), ("empty-reply", 2)])

    def test_a_batch_keeps_the_pages_that_came_back(self):
        source = self.book([TEXT, GREY, TEXT, TEXT])
        run = self.translate("--file", source, MIT_TRANSLATE_OPTS=self.opts(batchSize=3))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = [x for x in self.stub_lines() if x.startswith(("batch", "page", "request"))]
        # Pages 1 and 3 come back from the batch and are not translated again; page 2, left
        # without a picture, goes alone and needs no request; page 4 is a batch of its own.
        self.assertEqual(lines, ["batch 3", "request", "page 31x20", "page 33x20", "request", "page 34x20"])
        self.assertEqual(self.warnings(run), [])
        data, _ = read_book(os.path.join(self.translated, "Book [EN (AI)].cbz"))
        for n in (1, 3, 4):
            self.assertEqual(image(data[f"{n:02d}.png"]).convert("RGB").getpixel((0, 0)), RED)

    def test_capitals_on_the_batch_path_too(self):
        for batch in (1, 2):
            with self.subTest(batch=batch):
                open(self.stub_log, "w").close()
                run = self.translate("--force", "--file", self.book([TEXT, TEXT]),
                                     MIT_TRANSLATE_OPTS=self.opts(batchSize=batch, uppercase=True))
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                lettered = [json.loads(x[5:]) for x in self.stub_lines() if x.startswith("text ")]
                self.assertEqual(len(lettered), 2)
                for lines in lettered:
                    self.assertEqual(lines, [line.upper() for line in lines])
                    self.assertTrue(lines[0].startswith("LINE "))

    def test_the_log_is_readable_lines(self):
        for args in ((), ("--verbose",)):
            with self.subTest(args=args):
                run = self.translate("--force", *args, "--file", self.book([TEXT]))
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertNotIn("\x1b[", run.stdout + run.stderr)
                # The prompts and replies are there only in detailed logs.
                self.assertEqual("GPT Prompt" in run.stderr, bool(args))

    def test_setting_up_the_engine(self):
        run = self.translate("--verbose", "--file", self.book([TEXT]))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        engine = json.loads(next(x for x in self.stub_lines() if x.startswith("engine "))[7:])
        # Detailed logs are log lines, not the engine's debug pictures; models outlive the checkout.
        self.assertEqual(engine, {"verbose": False, "model_dir": os.path.join(self.system, "models")})
        # The engine's own hook call without await, and its clean-up task, leave no trace.
        self.assertNotIn("never awaited", run.stderr)
        self.assertNotIn("Task was destroyed", run.stderr)

    def test_glossaries_the_engine_reads(self):
        csv_path = os.path.join(self.root, "terms.csv")
        with open(csv_path, "w", encoding="utf-8") as f:
            f.write('\ufeff燃,Burning\n"先輩, 君","Senpai, you"\n\n# note,skip\nonly one cell\n')
        cases = [
            ("none", None, ""),
            ("csv", csv_path, "燃\tBurning\n先輩, 君\tSenpai, you\n"),
        ]
        for label, glossary, text in cases:
            with self.subTest(label):
                open(self.stub_log, "w").close()
                opts = self.opts(glossary=glossary) if glossary else self.opts()
                run = self.translate("--force", "--file", self.book([TEXT]), MIT_TRANSLATE_OPTS=opts)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                env = json.loads(next(x for x in self.stub_lines() if x.startswith("env "))[4:])
                with open(env["OPENAI_GLOSSARY_PATH"], encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)

    def test_a_glossary_without_rows_is_refused(self):
        csv_path = os.path.join(self.root, "empty.csv")
        with open(csv_path, "w", encoding="utf-8") as f:
            f.write("just,\n")
        run = self.translate("--file", self.book([TEXT]), MIT_TRANSLATE_OPTS=self.opts(glossary=csv_path))
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertIn("The glossary empty.csv has no rows of a term and its translation.", run.stdout)
        self.assertEqual(self.requests(), 0)

    def test_what_the_user_reads(self):
        cases = [
            ("no key", {"OPENAI_API_KEY": ""}, "auth", "No API key is set for the AI service. Add one in Settings."),
            ("models out of reach", {"STUB_MODELS": "unreachable"}, "network",
             "Couldn't download the translation models."),
        ]
        for label, env, code, text in cases:
            with self.subTest(label):
                open(self.stub_log, "w").close()
                run = self.translate("--file", self.book([TEXT, TEXT], name=f"{label} [JP].cbz"), **env)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                [warning] = [r for r in records(run.stdout) if r["stage"] == "warning"]
                self.assertEqual((warning["code"], warning["text"]), (code, text))
                self.assertEqual(self.requests(), 0)

    def test_the_engine_asks_nobody(self):
        # Started from a terminal that nobody answers: the engine's question must not wait on it.
        source = self.book([TEXT])
        with open(os.path.join(self.root, "out"), "w") as out:
            proc = subprocess.Popen(self.command("--file", source), cwd=self.project, stdin=subprocess.PIPE,
                                    stdout=out, stderr=subprocess.STDOUT, env=self.env(STUB_ASK="1"))
            try:
                self.assertEqual(proc.wait(timeout=60), 1)
            finally:
                proc.kill()
                proc.wait()
                proc.stdin.close()

    def test_avif_pages_are_opened_with_the_plug_in(self):
        plugin = os.path.join(self.root, "plugin")
        os.makedirs(plugin)
        with open(os.path.join(plugin, "pillow_avif.py"), "w") as f:
            f.write("import os\nopen(os.environ['STUB_LOG'], 'a').write('pillow_avif\\n')\n")
        env = self.env()
        run = self.translate("--file", self.book([TEXT]), PYTHONPATH=env["PYTHONPATH"] + os.pathsep + plugin)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("pillow_avif", self.stub_lines())


if __name__ == "__main__":
    import unittest

    unittest.main()
