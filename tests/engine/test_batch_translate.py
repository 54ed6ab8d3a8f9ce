"""batch_translate.py run for real against the stand-in engine, as the application starts it."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

from support import ENGINE, STAND_IN_KEY, Workspace, image, picture, read_book, records, write_book

from mit_hooks import books

RED = (255, 0, 0)
BLUE = (0, 0, 255)  # the stand-in fails on a page whose corner is this colour
COMIC_INFO = b"<?xml version='1.0'?><ComicInfo><Title>T</Title></ComicInfo>"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class TranslationRun(Workspace):
    def make_book(self, name="Title [JP].cbz", colors=((10, 200, 10), (200, 200, 10), (10, 10, 200)), extra=()):
        entries = [("ComicInfo.xml", COMIC_INFO)]
        # Stored out of order: the pages are read in the byte order of their names.
        for n, color in reversed(list(enumerate(colors, start=1))):
            entries.append((f"p{n:02d}.png" if n % 2 else f"p{n:02d}.jpg",
                            picture((40 + n, 30), color, "PNG" if n % 2 else "JPEG")))
        entries.extend(extra)
        path = os.path.join(self.library, name)
        write_book(path, entries)
        return path

    def assert_translated(self, data, name, size):
        page = image(data[name])
        self.assertEqual(page.size, size, name)
        self.assertEqual(page.convert("RGB").getpixel((0, 0)), RED, f"{name} carries no mark")

    def test_book_comes_out_translated_with_every_other_entry_kept(self):
        source = self.make_book(extra=[("notes/readme.txt", b"keep me")])
        before = digest(source)
        # What a run killed while writing would have left behind.
        with open(os.path.join(self.translated, ".Title [EN (AI)].cbz.k1ll3d.part"), "wb") as f:
            f.write(b"PK half a book")
        run = self.translate("--file", source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

        out = os.path.join(self.translated, "Title [EN (AI)].cbz")
        data, order = read_book(out)
        self.assertEqual(data["ComicInfo.xml"], COMIC_INFO)
        self.assertEqual(data["notes/readme.txt"], b"keep me")
        for n in (1, 2, 3):
            self.assert_translated(data, f"p{n:02d}.png", (40 + n, 30))
        self.assertEqual(sorted(os.listdir(self.translated)), ["Title [EN (AI)].cbz"])
        self.assertEqual(digest(source), before)
        self.assertFalse(os.path.exists(os.path.join(self.jobs, "Title [JP]")), "work folder left behind")
        logs = os.listdir(os.path.join(self.system, "logs"))
        self.assertEqual(len(logs), 1, "a run that went well leaves no failure log")
        self.assertTrue(logs[0].startswith("batch_"), logs[0])
        with open(os.path.join(self.system, "logs", logs[0]), encoding="utf-8") as f:
            self.assertIn("@@PROGRESS ", f.read())

        stages = [r["stage"] for r in records(run.stdout)]
        self.assertEqual(stages[:2], ["file-start", "loading"])
        self.assertEqual(stages[-1], "file-done")
        for stage in ("page", "detecting", "ocr", "translating", "inpainting", "rendering"):
            self.assertIn(stage, stages)
        pages = [r for r in records(run.stdout) if r["stage"] == "page"]
        self.assertEqual([(r["page"], r["pages"]) for r in pages], [(1, 3), (2, 3), (3, 3)])
        self.assertEqual(records(run.stdout)[-1], {"stage": "file-done", "ok": True, "skipped": False})

    def test_models_load_once_for_a_run_over_several_books(self):
        self.make_book("A [JP].cbz")
        self.make_book("B [CN].cbz")
        run = self.translate()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(sorted(os.listdir(self.translated)), ["A [EN (AI)].cbz", "B [EN (AI)].cbz"])
        self.assertEqual(self.stub_lines().count("load"), 1)

    def test_page_the_engine_cannot_translate_keeps_its_original(self):
        source = self.make_book(colors=((10, 200, 10), BLUE, (10, 10, 200)))
        original = read_book(source)[0]["p02.jpg"]
        run = self.translate("--file", source,
                             MIT_TRANSLATE_OPTS=json.dumps({"attempts": 1}))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        data, _ = read_book(os.path.join(self.translated, "Title [EN (AI)].cbz"))
        self.assertEqual(data["p02.jpg"], original)
        self.assert_translated(data, "p01.png", (41, 30))
        self.assert_translated(data, "p03.png", (43, 30))
        recs = records(run.stdout)
        warnings = [r for r in recs if r["stage"] == "warning"]
        self.assertEqual(len(warnings), 2, "one warning per attempt")
        self.assertEqual(warnings[0]["code"], "rate-limit")
        self.assertEqual((warnings[0]["page"], warnings[0]["pageTo"]), (2, 2))
        self.assertIn({"stage": "kept-original", "pagesKept": ["p02"], "count": 1}, recs)

    def test_failures_that_end_the_run(self):
        cases = [
            ("every page fails", {"STUB_FAIL_STATUS": "none", "STUB_FAIL_TEXT": "boom"}, (BLUE, BLUE), "other"),
            ("key rejected", {"STUB_FAIL_STATUS": "401", "STUB_FAIL_TEXT": "invalid api key"}, ((1, 2, 3), BLUE), "auth"),
            ("no credits", {"STUB_FAIL_STATUS": "402", "STUB_FAIL_TEXT": "insufficient credits"}, (BLUE, (1, 2, 3)),
             "credits"),
            ("quota spent", {"STUB_FAIL_STATUS": "429", "STUB_FAIL_CODE": "insufficient_quota",
                             "STUB_FAIL_TEXT": "You exceeded your current quota"}, (BLUE,), "credits"),
            ("unknown model", {"STUB_FAIL_STATUS": "404", "STUB_FAIL_TEXT": "No endpoints found"}, (BLUE,), "model"),
        ]
        for label, env, colors, code in cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.system, "logs"), ignore_errors=True)
                source = self.make_book(colors=colors)
                run = self.translate("--file", source, **env)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertEqual(os.listdir(self.translated), [])
                recs = records(run.stdout)
                self.assertEqual(recs[-1], {"stage": "file-done", "ok": False, "skipped": False})
                self.assertEqual([r["code"] for r in recs if r["stage"] == "warning"][0], code)
                self.assertTrue(any(line.startswith("✗") for line in run.stdout.splitlines()))
                failures = os.path.join(self.system, "logs", "failures")
                [failure_log] = os.listdir(failures)
                with open(os.path.join(failures, failure_log), encoding="utf-8") as f:
                    self.assertIn(f"warning {code} on page", f.read())

    def test_preset_and_settings_reach_the_engine(self):
        preset = os.path.join(ENGINE, "config", "production[JP]-deepseek.json")
        settings = {"fontSizeOffset": 2, "fontSizeMinimum": 12, "textOutline": False, "uppercase": True,
                    "quality": "best"}
        cases = [
            ("built-in model", settings, "deepseek/deepseek-v4.1-flash"),
            ("custom preset's model", {**settings, "model": "vendor/custom-model"}, "vendor/custom-model"),
        ]
        for label, opts, model in cases:
            with self.subTest(label):
                source = self.make_book(colors=((10, 200, 10),))
                open(self.stub_log, "w").close()
                run = self.translate("--force", "--config", preset, "--file", source,
                                     MIT_TRANSLATE_OPTS=json.dumps(opts), OPENAI_API_KEY="sk-secret-key",
                                     OPENAI_API_BASE="http://127.0.0.1:9/v1")
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                lines = self.stub_lines()
                env = json.loads(next(x for x in lines if x.startswith("env "))[4:])
                self.assertEqual(env.pop("OPENAI_GLOSSARY_PATH"), os.path.join(ENGINE, "mit_hooks", "no-glossary.txt"))
                self.assertEqual(env, {"OPENAI_API_BASE": "http://127.0.0.1:9/v1", "OPENAI_API_KEY": "sk-secret-key",
                                       "OPENAI_MODEL": model})
                config = json.loads(next(x for x in lines if x.startswith("config "))[7:])
                self.assertEqual(config["translator"]["translator"], "chatgpt")
                self.assertNotIn("batch", config)
                self.assertEqual((config["render"]["font_size_offset"], config["render"]["font_size_minimum"],
                                  config["render"]["disable_font_border"], config["render"]["uppercase"]),
                                 (2, 12, True, True))
                self.assertEqual(config["detector"]["detection_size"], 2560)
                # The key reaches the engine and nothing else: not the output, not the log.
                self.assertNotIn("sk-secret-key", run.stdout + run.stderr)
                logs = os.path.join(self.system, "logs")
                for log in os.listdir(logs):
                    with open(os.path.join(logs, log), encoding="utf-8") as f:
                        self.assertNotIn("sk-secret-key", f.read())

    def test_default_service_without_a_key_gets_the_presets_service(self):
        source = self.make_book(colors=((10, 200, 10),))
        preset = os.path.join(ENGINE, "config", "production[CN]-qwen.json")
        run = self.translate("--config", preset, "--file", source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        env = json.loads(next(x for x in self.stub_lines() if x.startswith("env "))[4:])
        env.pop("OPENAI_GLOSSARY_PATH")
        self.assertEqual(env, {"OPENAI_API_BASE": "https://openrouter.ai/api/v1", "OPENAI_API_KEY": STAND_IN_KEY,
                               "OPENAI_MODEL": "qwen/qwen3.8-flash"})

    def test_every_built_in_preset_is_a_valid_engine_configuration(self):
        from mit_hooks.engine import load_preset

        names = sorted(os.listdir(os.path.join(ENGINE, "config")))
        self.assertEqual(names, ["production[CN]-deepseek.json", "production[CN]-qwen.json",
                                 "production[JP]-deepseek.json", "production[JP]-qwen.json", "production[JP].json"])
        for name in names:
            with self.subTest(name):
                config, batch = load_preset(os.path.join(ENGINE, "config", name))
                self.assertEqual(config["translator"]["target_lang"], "ENG")
                offline = name == "production[JP].json"
                self.assertEqual(config["translator"]["translator"], "sugoi" if offline else "chatgpt")
                self.assertEqual("model" in batch, not offline)

    def test_existing_translation_is_skipped_unless_forced(self):
        source = self.make_book()
        out = os.path.join(self.translated, "Title [EN (AI)].cbz")
        write_book(out, [("old.png", picture((5, 5), (0, 0, 0)))])
        run = self.translate("--file", source)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(records(run.stdout)[-1], {"stage": "file-done", "ok": True, "skipped": True})
        self.assertEqual(list(read_book(out)[0]), ["old.png"])

        run = self.translate("--force", "--file", source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("old.png", read_book(out)[0])
        self.assertEqual(records(run.stdout)[-1]["skipped"], False)

    def test_pages_go_to_the_engine_in_batches_of_the_setting(self):
        ok = (10, 200, 10)
        source = self.make_book(colors=(ok, ok, BLUE, ok, ok))
        run = self.translate("--file", source, MIT_TRANSLATE_OPTS=json.dumps({"batchSize": 2, "attempts": 0}))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = self.stub_lines()
        self.assertIn('params {"batch_size": 2}', lines)
        # Pages 1-2 together; 3-4 fail together and go one by one; page 5 alone.
        self.assertEqual([x for x in lines if x.startswith(("batch", "page"))],
                         ["batch 2", "page 41x30", "page 42x30", "batch 2", "page 44x30", "page 45x30"])
        recs = records(run.stdout)
        self.assertEqual([(r["page"], r.get("pageTo")) for r in recs if r["stage"] == "page"],
                         [(1, 2), (3, 4), (3, None), (4, None), (5, None)])
        self.assertEqual([(r["code"], r["page"]) for r in recs if r["stage"] == "warning"], [("rate-limit", 3)])
        data, _ = read_book(os.path.join(self.translated, "Title [EN (AI)].cbz"))
        for n in (1, 2, 4, 5):
            self.assert_translated(data, f"p{n:02d}.png", (40 + n, 30))
        self.assertEqual(image(data["p03.png"]).convert("RGB").getpixel((0, 0)), BLUE)

    def test_settings_the_engine_cannot_apply_are_named_in_the_log(self):
        source = self.make_book(colors=((10, 200, 10),))
        cases = [
            ("defaults", {"maxTokens": 65536, "reasoningEffort": "default", "fallbackModel": ""}, None),
            ("asked for", {"maxTokens": 4096, "reasoningEffort": "high", "fallbackModel": "vendor/fallback"},
             'Not applied, the engine has no setting for them: maxTokens 4096, reasoningEffort "high", '
             'fallbackModel "vendor/fallback".'),
        ]
        for label, opts, line in cases:
            with self.subTest(label):
                run = self.translate("--force", "--file", source, MIT_TRANSLATE_OPTS=json.dumps(opts))
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                notes = [x for x in run.stdout.splitlines() if x.startswith("Not applied")]
                self.assertEqual(notes, [line] if line else [])

    def test_jpeg_pages_when_asked(self):
        source = self.make_book(colors=((10, 200, 10),))
        run = self.translate("--file", source, MIT_TRANSLATE_OPTS=json.dumps({"pageFormat": "jpg", "jpgQuality": 80}))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        data, _ = read_book(os.path.join(self.translated, "Title [EN (AI)].cbz"))
        self.assertEqual(image(data["p01.jpg"]).format, "JPEG")

    def test_only_books_of_the_library_are_taken(self):
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(os.path.join(self.library, "sub"))
        os.makedirs(elsewhere)
        outside = os.path.join(elsewhere, "Out [JP].cbz")
        write_book(outside, [("1.png", picture((4, 4), (1, 1, 1)))])
        write_book(os.path.join(self.library, "sub", "Deep [JP].cbz"), [("1.png", picture((4, 4), (1, 1, 1)))])
        with open(os.path.join(self.library, "notes.txt"), "w") as f:
            f.write("not a book")
        os.symlink(elsewhere, os.path.join(self.library, "link"))
        cases = [
            outside,
            os.path.join(self.library, "..", "elsewhere", "Out [JP].cbz"),
            os.path.join(self.library, "link", "Out [JP].cbz"),
            os.path.join(self.library, "sub", "Deep [JP].cbz"),
            os.path.join(self.library, "notes.txt"),
            os.path.join(self.library, "Missing [JP].cbz"),
            self.library,
        ]
        for path in cases:
            with self.subTest(path):
                run = self.translate("--file", path)
                self.assertEqual(run.returncode, 2)
                self.assertIn("That book isn't in the library", run.stdout.splitlines()[-1])
                self.assertEqual(os.listdir(self.translated), [])
                self.assertEqual(os.listdir(self.jobs), [])

    def test_bad_environment_is_refused(self):
        self.make_book()
        cases = [
            ("options not JSON", {"MIT_TRANSLATE_OPTS": "{batchSize:"}, "MIT_TRANSLATE_OPTS is not JSON"),
            ("options not an object", {"MIT_TRANSLATE_OPTS": "[1]"}, "not a JSON object"),
            ("a number that isn't", {"MIT_TRANSLATE_OPTS": '{"attempts":"2"}'}, "attempts must be a whole number"),
            ("a switch that isn't", {"MIT_TRANSLATE_OPTS": '{"uppercase":1}'}, "uppercase must be true or false"),
            ("a text that isn't", {"MIT_TRANSLATE_OPTS": '{"model":5}'}, "model must be a text"),
            ("no library", {"MIT_INPUT_DIR": ""}, "MIT_INPUT_DIR is not set"),
        ]
        for label, env, message in cases:
            with self.subTest(label):
                run = self.translate(**env)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stdout.splitlines()[-1])
                self.assertEqual(os.listdir(self.translated), [])

    def test_unreadable_preset_is_refused(self):
        source = self.make_book()
        preset = os.path.join(self.root, "production[JP].json")
        with open(preset, "w") as f:
            f.write("{not json")
        run = self.translate("--config", preset, "--file", source)
        self.assertEqual(run.returncode, 2)
        self.assertIn("Couldn't read the preset production[JP].json", run.stdout)


def work_folders(jobs, stem):
    """The keyed work folders of a book: one per way of translating it that has work kept."""
    root = os.path.join(jobs, stem)
    return sorted(os.path.join(root, n) for n in os.listdir(root)) if os.path.isdir(root) else []


class StoppedRun(Workspace):
    PAGES = 6

    def test_stopped_run_leaves_nothing_half_made_and_resumes(self):
        colors = [(20 * n, 100, 100) for n in range(1, self.PAGES + 1)]
        source = os.path.join(self.library, "Long [JP].cbz")
        write_book(source, [(f"{n:03d}.png", picture((30, 20), c)) for n, c in enumerate(colors, start=1)])
        before = digest(source)

        proc = subprocess.Popen(self.command("--file", source), cwd=self.project, env=self.env(STUB_DELAY="0.4"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seen = []
        deadline = time.monotonic() + 60
        for line in proc.stdout:
            seen.append(line)
            if '"stage":"page"' in line and '"page":3' in line:
                break
            self.assertLess(time.monotonic(), deadline)
        proc.send_signal(signal.SIGTERM)
        rest, _ = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 143, "".join(seen) + rest)
        self.assertIn("Stopped.", rest)

        self.assertEqual(os.listdir(self.translated), [], "no partial book in translated/")
        self.assertEqual(digest(source), before)
        [work] = work_folders(self.jobs, "Long [JP]")
        done = sorted(os.listdir(os.path.join(work, "done")))
        self.assertEqual(len(done), 2)
        self.assertFalse([n for n in done if n.endswith(".part")])

        open(self.stub_log, "w").close()
        run = self.translate("--file", source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        recs = records(run.stdout)
        self.assertIn({"stage": "resume", "pages": self.PAGES, "done": 2}, recs)
        self.assertIn({"stage": "loading", "pages": self.PAGES - 2}, recs)
        self.assertEqual(len([s for s in self.stub_lines() if s.startswith("page")]), self.PAGES - 2)
        data, _ = read_book(os.path.join(self.translated, "Long [EN (AI)].cbz"))
        for n in range(1, self.PAGES + 1):
            self.assertEqual(image(data[f"{n:03d}.png"]).convert("RGB").getpixel((0, 0)), RED)

    def test_changed_book_starts_again(self):
        source = os.path.join(self.library, "Book [JP].cbz")
        write_book(source, [("1.png", picture((8, 8), (9, 9, 9))), ("2.png", picture((8, 8), BLUE))])
        # A rejected key after page 1 ends the run with page 1 kept for a resume...
        run = self.translate("--file", source, STUB_FAIL_STATUS="401")
        self.assertEqual(run.returncode, 1)
        [work] = work_folders(self.jobs, "Book [JP]")
        self.assertEqual(len(os.listdir(os.path.join(work, "done"))), 1)
        # ...which a new edition of the book must not pick up.
        write_book(source, [("1.png", picture((9, 9), (9, 9, 9))), ("2.png", picture((9, 9), (8, 8, 8)))])
        open(self.stub_log, "w").close()
        run = self.translate("--file", source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("resume", [r["stage"] for r in records(run.stdout)])
        self.assertEqual(self.stub_lines().count("page 9x9"), 2)


    def stop_after_first_page(self, source, opts):
        """A run that ends at page 2 with a rejected key, page 1 kept for a resume."""
        run = self.translate("--file", source, STUB_FAIL_STATUS="401", MIT_TRANSLATE_OPTS=json.dumps(opts))
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)

    def test_resume_carries_on_across_force_but_never_across_settings(self):
        source = os.path.join(self.library, "Book [JP].cbz")
        write_book(source, [("1.png", picture((8, 8), (9, 9, 9))), ("2.png", picture((8, 8), BLUE))])
        first, other = {"fontSizeOffset": 1}, {"fontSizeOffset": 2}
        self.stop_after_first_page(source, first)

        # Other settings: page 1 is translated again their way, and the first run's work stays.
        open(self.stub_log, "w").close()
        run = self.translate("--force", "--file", source, MIT_TRANSLATE_OPTS=json.dumps(other))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("resume", [r["stage"] for r in records(run.stdout)])
        self.assertEqual(self.stub_lines().count("page 8x8"), 1)
        config = json.loads(next(x for x in self.stub_lines() if x.startswith("config "))[7:])
        self.assertEqual(config["render"]["font_size_offset"], 2)
        self.assertEqual(len(work_folders(self.jobs, "Book [JP]")), 1)

        # The first settings again, with "Overwrite translations" on: carries on from page 1.
        open(self.stub_log, "w").close()
        run = self.translate("--force", "--file", source, MIT_TRANSLATE_OPTS=json.dumps(first))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn({"stage": "resume", "pages": 2, "done": 1}, records(run.stdout))
        self.assertEqual(self.stub_lines().count("page 8x8"), 0)
        self.assertEqual(work_folders(self.jobs, "Book [JP]"), [])
        self.assertFalse(os.path.exists(os.path.join(self.jobs, "Book [JP]")))

    def test_a_stopped_run_is_not_resumed_with_another_preset(self):
        source = os.path.join(self.library, "Book [JP].cbz")
        write_book(source, [("1.png", picture((8, 8), (9, 9, 9))), ("2.png", picture((8, 8), BLUE))])
        run = self.translate("--config", os.path.join(ENGINE, "config", "production[JP]-deepseek.json"),
                             "--file", source, STUB_FAIL_STATUS="401")
        self.assertEqual(run.returncode, 1)
        open(self.stub_log, "w").close()
        run = self.translate("--config", os.path.join(ENGINE, "config", "production[JP]-qwen.json"), "--file", source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("resume", [r["stage"] for r in records(run.stdout)])
        self.assertEqual(self.stub_lines().count("page 8x8"), 1)

    def test_work_of_an_earlier_layout_is_not_resumed(self):
        source = os.path.join(self.library, "Book [JP].cbz")
        write_book(source, [("1.png", picture((8, 8), (9, 9, 9)))])
        old = os.path.join(self.jobs, "Book [JP]")
        os.makedirs(os.path.join(old, "done"))
        with open(os.path.join(old, "done", "0000.png"), "wb") as f:
            f.write(picture((8, 8), (1, 1, 1)))
        with open(os.path.join(old, "source.json"), "w") as f:
            f.write("{}")
        run = self.translate("--file", source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("resume", [r["stage"] for r in records(run.stdout)])
        self.assertFalse(os.path.exists(old))


class OutputBook(Workspace):
    def run_book(self, name, entries, *args, **env):
        source = os.path.join(self.library, name)
        write_book(source, entries)
        run = self.translate("--file", source, *args, **env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run, os.path.join(self.translated, books.translated_name(name))

    def test_a_translation_name_of_255_bytes(self):
        stem = "漫" * 80 + "a"  # 241 bytes, so the translation's name is 255
        run, out = self.run_book(stem + " [JP].cbz", [("1.png", picture((8, 8), (9, 9, 9)))])
        self.assertEqual(len(os.path.basename(out).encode()), 255)
        self.assertTrue(os.path.isfile(out))
        self.assertEqual([n for n in os.listdir(self.translated) if n != os.path.basename(out)], [])
        [log] = [n for n in os.listdir(os.path.join(self.system, "logs")) if n.startswith("batch_")]
        self.assertLessEqual(len(log.encode()), 255)
        self.assertIn("漫", log)

    def test_books_are_created_as_the_umask_allows(self):
        for n, umask in enumerate((0o022, 0o027, 0o002)):
            with self.subTest(oct(umask)):
                old = os.umask(umask)
                try:
                    _, out = self.run_book(f"Book {n} [JP].cbz", [("1.png", picture((8, 8), (9, 9, 9)))])
                finally:
                    os.umask(old)
                self.assertEqual(os.stat(out).st_mode & 0o777, 0o666 & ~umask)

    def test_stale_temporary_files_of_ended_writers_go_and_live_ones_stay(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        stale = os.path.join(self.translated, f".mit-{ended.pid}-0123abcd.part")
        live = os.path.join(self.translated, f".mit-{os.getpid()}-0123abcd.part")
        for path in (stale, live):
            with open(path, "wb") as f:
                f.write(b"PK half a book")
        _, out = self.run_book("Book [JP].cbz", [("1.png", picture((8, 8), (9, 9, 9)))])
        self.assertEqual(sorted(os.listdir(self.translated)), sorted([os.path.basename(out), os.path.basename(live)]))

    def test_page_names_stay_distinct_and_in_the_sources_order(self):
        cases = [
            ("a translated page beside a kept page of its new name",
             [("01.jpg", (10, 200, 10), "JPEG"), ("01.png", BLUE, "PNG")]),
            ("two pages of one stem", [("1.jpeg", (10, 200, 10), "JPEG"), ("1.jpg", (200, 200, 10), "JPEG")]),
            ("plain pages", [("p1.jpg", (10, 200, 10), "JPEG"), ("p2.png", (200, 200, 10), "PNG")]),
        ]
        for n, (label, pages) in enumerate(cases):
            with self.subTest(label):
                # Each page a width of its own, to tell them apart in the translation.
                entries = [(name, picture((20 + i, 10), color, fmt)) for i, (name, color, fmt) in enumerate(pages)]
                _, out = self.run_book(f"Book {n} [JP].cbz", list(reversed(entries)))
                with zipfile.ZipFile(out) as z:
                    names = [i.filename for i in z.infolist()]
                    self.assertEqual(len(set(names)), len(names), names)
                    widths = [image(z.read(i)).size[0] for i in books.page_infos(z)]
                self.assertEqual(widths, [20 + i for i in range(len(pages))], names)


class OutputNames(unittest.TestCase):
    def test_table(self):
        import batch_translate

        def infos(*names):
            return [zipfile.ZipInfo(n) for n in names]

        cases = [
            ("same format keeps names", infos("a.png", "b.png"), {0: "x.png", 1: "y.png"}, (), ["a.png", "b.png"]),
            ("new format, new extension", infos("a.jpg", "b.png"), {0: "x.png"}, (), ["a.png", "b.png"]),
            ("clash with a kept page", infos("01.jpg", "01.png"), {0: "x.png"}, (), ["01.jpg.png", "01.png"]),
            ("clash of two stems", infos("1.jpeg", "1.jpg"), {0: "x.png", 1: "y.png"}, (),
             ["1.jpeg.png", "1.jpg.png"]),
            ("clash with another entry", infos("a.jpg"), {0: "x.png"}, ("a.png",), ["a.jpg.png"]),
            ("jpeg output", infos("a.png", "b.png"), {1: "y.jpg"}, (), ["a.png", "b.jpg"]),
            ("no way but numbers", infos("a.jpg", "a.png", "a.png.jpg"), {1: "y.jpg"}, (),
             ["0001.jpg", "0002.jpg", "0003.jpg"]),
        ]
        for label, pages, results, others, want in cases:
            with self.subTest(label):
                got = batch_translate.output_names(pages, results, others)
                self.assertEqual([got[n] for n in range(len(pages))], want)


class FailureWords(Workspace):
    def test_names_and_paths_that_look_like_statuses_never_decide_the_issue(self):
        entries = [("0401.png", picture((8, 8), (9, 9, 9))), ("0404.png", b"not a picture at all"),
                   ("0405.png", picture((9, 8), (9, 9, 9)))]
        presets = [None, "production[JP].json", "production[JP]-deepseek.json"]
        for n, preset in enumerate(presets):
            with self.subTest(preset):
                name = f"Room 404 ({n}) [JP].cbz"
                source = os.path.join(self.library, name)
                write_book(source, entries)
                args = ["--config", os.path.join(ENGINE, "config", preset)] if preset else []
                run = self.translate(*args, "--file", source)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                recs = records(run.stdout)
                self.assertEqual([(r["code"], r["page"]) for r in recs if r["stage"] == "warning"], [("other", 2)])
                self.assertIn({"stage": "kept-original", "pagesKept": ["0404"], "count": 1}, recs)
                data, _ = read_book(os.path.join(self.translated, books.translated_name(name)))
                self.assertEqual(data["0404.png"], b"not a picture at all")
                self.assertEqual(image(data["0405.png"]).convert("RGB").getpixel((0, 0)), RED)

        # An engine failure whose text holds status numbers and key words is no service answer.
        source = os.path.join(self.library, "Room 402 [JP].cbz")
        write_book(source, [("0402.png", picture((8, 8), BLUE)), ("0403.png", picture((8, 8), (9, 9, 9)))])
        run = self.translate("--file", source, STUB_FAIL_STATUS="none",
                             STUB_FAIL_TEXT=f"401 invalid api key, 402 quota, 404 at {source}")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual([r["code"] for r in records(run.stdout) if r["stage"] == "warning"], ["other"])


class TranslatedName(unittest.TestCase):
    CASES = [
        ("Title [JP].cbz", "Title [EN (AI)].cbz"),
        ("Title [CN] [JP].cbz", "Title [CN] [EN (AI)].cbz"),
        ("[JP] Title [JP].CBZ", "[EN (AI)] Title [EN (AI)].cbz"),
        ("Title [jp].cbz", "Title [jp] [EN (AI)].cbz"),
        ("Title [KR].cbz", "Title [KR] [EN (AI)].cbz"),
        ("Title.Cbz", "Title.Cbz [EN (AI)].cbz"),
        ("Title", "Title [EN (AI)].cbz"),
        ("Title [CN].cbz", "Title [EN (AI)].cbz"),
        (".cbz", " [EN (AI)].cbz"),
        ("漫画 [JP].cbz", "漫画 [EN (AI)].cbz"),
    ]

    def test_table(self):
        for name, want in self.CASES:
            with self.subTest(name):
                self.assertEqual(books.translated_name(name), want)


if __name__ == "__main__":
    unittest.main()
