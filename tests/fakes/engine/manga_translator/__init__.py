"""A stand-in for manga-image-translator with its entry points: MangaTranslator(params),
add_progress_hook, and async translate(image, config) giving a context whose `result` is the page.

It "translates" by painting a red square into the page's top-left corner. A page whose top-left
pixel is blue (near enough to survive JPEG) fails the way the chat client does when the service
answers with an error: an exception carrying the HTTP status STUB_FAIL_STATUS (429 by default) and
the message STUB_FAIL_TEXT; with STUB_FAIL_STATUS "none" it is a plain RuntimeError of that text.
STUB_DELAY makes every page take that many seconds; STUB_LOG names a file that gets one line per
model load ("load"), then the chat variables the engine reads ("env {...}"), and per page its
size and the configuration it was translated with ("page WxH", "config {...}"), and per batch
of pages translated together its length ("batch N"). A batch with a failing page fails whole.
"""

import asyncio
import json
import os
import sys
from types import SimpleNamespace

from .config import Config  # noqa: F401

MARK = (255, 0, 0)
MARK_SIZE = 8
STATES = ("detection", "ocr", "textline_merge", "translating", "after-translating", "inpainting", "rendering")


class APIStatusError(Exception):
    """Shaped like the chat client's error for a service reply: status, code and body."""

    def __init__(self, message, status_code, code=None):
        super().__init__(f"Error code: {status_code} - {message}")
        self.message = message
        self.status_code = status_code
        self.code = code
        self.body = {"error": {"message": message, "code": code}}


def _failure():
    text = os.environ.get("STUB_FAIL_TEXT", "rate limit reached")
    status = os.environ.get("STUB_FAIL_STATUS", "429")
    if status == "none":
        return RuntimeError(text)
    return APIStatusError(text, int(status), os.environ.get("STUB_FAIL_CODE"))


def _log(text):
    path = os.environ.get("STUB_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(text + "\n")


class MangaTranslator:
    def __init__(self, params):
        if "kernel_size" not in params:
            raise TypeError("int() argument must be a string, a bytes-like object or a real number, not 'NoneType'")
        self.params = params
        self._progress_hooks = []
        _log("load")
        _log("params " + json.dumps({k: v for k, v in params.items() if k == "batch_size"}))
        print("[stub] models loaded", file=sys.stderr, flush=True)
        _log("env " + json.dumps({k: v for k, v in os.environ.items() if k.startswith("OPENAI_")}, sort_keys=True))

    def add_progress_hook(self, ph):
        self._progress_hooks.append(ph)

    async def _report(self, state, finished=False):
        for ph in self._progress_hooks:
            await ph(state, finished)

    async def translate(self, image, config, image_name=None, skip_context_save=False):
        delay = float(os.environ.get("STUB_DELAY", "0"))
        for state in STATES:
            await self._report(state)
            if delay:
                await asyncio.sleep(delay / len(STATES))
        page = image.convert("RGB")
        r, g, b = page.getpixel((0, 0))
        if r < 40 and g < 40 and b > 215:
            raise _failure()
        for x in range(min(MARK_SIZE, page.width)):
            for y in range(min(MARK_SIZE, page.height)):
                page.putpixel((x, y), MARK)
        _log(f"page {page.width}x{page.height}")
        _log("config " + json.dumps(config.values, sort_keys=True))
        await self._report("finished", True)
        return SimpleNamespace(result=page, text_regions=[])

    async def translate_batch(self, images_with_configs, batch_size=None, image_names=None):
        _log(f"batch {len(images_with_configs)}")
        for image, _ in images_with_configs:
            r, g, b = image.convert("RGB").getpixel((0, 0))
            if r < 40 and g < 40 and b > 215:
                raise _failure()
        return [await self.translate(image, config) for image, config in images_with_configs]
