"""The progress records the application reads from the engine's standard output, and the run log.

A record is one line: "@@PROGRESS " and a JSON object with a `stage`. Every line printed also goes
to the run's log file, so the log holds what the user saw.
"""

import json
import sys
import time

PREFIX = "@@PROGRESS "

# The engine's own progress states, as its progress hooks name them, and the stage each shows as.
ENGINE_STAGES = {
    "detection": "detecting",
    "ocr": "ocr",
    "textline_merge": "ocr",
    "translating": "translating",
    "mask-generation": "inpainting",
    "inpainting": "inpainting",
    "rendering": "rendering",
}


class LineStart:
    """Standard output that knows whether the next write starts a line: the engine prints there
    too, and a question of its ends without one; a record must begin its own line to be read."""

    def __init__(self, stream):
        self.stream = stream
        self.at_line_start = True

    def write(self, text):
        if text:
            self.at_line_start = text.endswith("\n")
        return self.stream.write(text)

    def __getattr__(self, name):
        return getattr(self.stream, name)


class Reporter:
    def __init__(self, log_file=None, out=None):
        self.log_file = log_file
        self.out = out or sys.stdout
        # The warnings and errors of the run, for its failure log.
        self.trouble = []

    def line(self, text):
        if not getattr(self.out, "at_line_start", True):
            self.out.write("\n")
        self.out.write(text + "\n")
        self.out.flush()
        self.log(text)

    def log(self, text):
        if self.log_file is not None:
            stamp = time.strftime("%H:%M:%S")
            self.log_file.write(f"{stamp} {text}\n")
            self.log_file.flush()

    def record(self, stage, **fields):
        body = {"stage": stage}
        body.update(fields)
        self.line(PREFIX + json.dumps(body, ensure_ascii=False, sort_keys=True, separators=(",", ":")))

    def warning(self, code, text, message, page, page_to=None):
        self.trouble.append(f"warning {code} on page {page}: {message}")
        self.record("warning", code=code, text=text, message=message, page=page, pageTo=page_to or page)

    def error(self, text):
        self.trouble.append("error: " + text)
        self.line("✗ [ERROR] " + text)
