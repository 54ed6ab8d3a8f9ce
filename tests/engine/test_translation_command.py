"""A translation as the application runs it: `start_translation` through kobarin-invoke starts
batch_translate.py with its command line, folder and environment, and its lines come back as
translate_log events ending in translate_done."""

import json
import os
import unittest

from support import FAKES, STAND_IN_KEY, AppWorkspace, image, picture, read_book, write_book

PROGRESS = "@@PROGRESS "


class StartTranslation(AppWorkspace):
    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.system, "manga-image-translator"))
        self.stub_log = os.path.join(self.root, "stub.log")

    def start(self, job, files, preset="JP-DEEPSEEK"):
        args = {"workspace": self.ws, "files": files, "force": False, "verbose": False, "preset": preset,
                "apiKey": STAND_IN_KEY, "endpoint": "", "opts": {"pageFormat": "png", "attempts": 0}, "keepAwake": False,
                "job": job}
        return self.invoke("start_translation", args, PYTHONPATH=os.path.join(FAKES, "engine"), STUB_LOG=self.stub_log,
                           STUB_SLEEP_SCALE="0")

    def test_book_translated_with_its_progress_reported(self):
        write_book(os.path.join(self.library, "Title [JP].cbz"),
                   [("1.png", picture((30, 20), (9, 90, 9))), ("2.png", picture((30, 20), (90, 9, 9)))])
        answer, events = self.start(7, ["Title [JP].cbz"])
        self.assertEqual(answer, {"ok": None})
        logs = [e["payload"] for e in events if e["event"] == "translate_log"]
        self.assertTrue(logs)
        self.assertTrue(all(p["job"] == 7 for p in logs))
        # The engine's own messages on its error stream arrive marked as such.
        self.assertIn("[stderr] [stub] models loaded", [p["line"] for p in logs])
        progress = [json.loads(p["line"][len(PROGRESS):]) for p in logs if p["line"].startswith(PROGRESS)]
        self.assertEqual([r["stage"] for r in progress][:2], ["file-start", "loading"])
        self.assertEqual(progress[-1], {"stage": "file-done", "ok": True, "skipped": False})
        self.assertEqual(events[-1], {"event": "translate_done", "payload": {"job": 7, "ok": True}})

        data, _ = read_book(os.path.join(self.ws, "translated", "Title [EN (AI)].cbz"))
        for name in ("1.png", "2.png"):
            self.assertEqual(image(data[name]).convert("RGB").getpixel((0, 0)), (255, 0, 0))
        # The preset the job named is the one the engine ran with.
        with open(self.stub_log) as f:
            env = json.loads(next(line for line in f if line.startswith("env "))[4:])
        self.assertEqual(env.get("OPENAI_MODEL"), "deepseek/deepseek-v4.1-flash")

    def test_book_outside_the_library_is_never_translated(self):
        elsewhere = os.path.join(self.ws, "elsewhere.cbz")
        write_book(elsewhere, [("1.png", picture((8, 8), (9, 9, 9)))])
        for n, name in enumerate(["../elsewhere.cbz", elsewhere, "Missing [JP].cbz"]):
            with self.subTest(name):
                answer, events = self.start(20 + n, [name])
                # The command refuses the name, or the run refuses the book: either way no run
                # ends well and nothing is written.
                if "error" not in answer:
                    self.assertEqual(events[-1], {"event": "translate_done", "payload": {"job": 20 + n, "ok": False}})
                self.assertFalse(os.path.exists(os.path.join(self.ws, "translated", "elsewhere [EN (AI)].cbz")))
                self.assertFalse(os.path.exists(os.path.join(self.ws, "elsewhere [EN (AI)].cbz")))


if __name__ == "__main__":
    unittest.main()
