"""A stand-in for manga-image-translator's MangaTranslator, answering as the engine does at the
points the hooks touch.

It "translates" by painting a red square into the page's top-left corner. What a page holds comes
from that corner's colour: black, no text (the engine reports "skip-no-regions" and gives the page
back as it was); grey, only text the engine filters out before translating ("…": no request,
"error-translating"); blue, text the chat service fails on (the prompt carries FAIL, see the
stand-in openai); any other colour, STUB_LINES lines of text (1 by default). The lines go to the
chat translator (translators/chatgpt.py, which swallows the service's errors as the engine's
does); lines that come back as their own source text are filtered out, and a page left without
lines ends as "error-translating" with its picture unchanged. Only the single-page path applies
render.uppercase, as in the engine; on the batch path a page whose lines were all filtered out
comes back without a picture.

Like the engine, it prints each chat prompt and reply on a console it forces to be a terminal
(colour codes on standard output), `translate` calls each progress hook once without awaiting it, and the first page
starts a clean-up task that runs until the loop ends. STUB_DELAY makes every page take that many
seconds. STUB_MODELS=unreachable fails the model download as the engine does without a network;
STUB_ASK=1 asks on standard input, as the engine does about a model file with a bad digest.
STUB_LOG names a file that gets one line per model load ("load"), the params and chat variables,
per page its size, configuration and lettered lines ("page WxH", "config {...}", "text [...]"),
per batch of pages its length ("batch N"), and per chat request "request" (the stand-in openai).
"""

import asyncio
import json
import os
import sys
from types import SimpleNamespace

from .translators.chatgpt import OpenAITranslator

MARK = (255, 0, 0)
MARK_SIZE = 8
_global_console = None


class _Terminal:
    """The engine's console, forced to be a terminal: its boxes come with colour codes."""

    def print(self, text):
        sys.stdout.write(f"\x1b[36m╭─ {text} ─╮\x1b[0m\n")
        sys.stdout.flush()


def _log(text):
    path = os.environ.get("STUB_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(text + "\n")


class ClientConnectorError(OSError):
    """Named as the download client's error when the host can't be reached."""


class Context(dict):
    def __getattr__(self, item):
        return self.get(item)

    def __setattr__(self, key, value):
        self[key] = value


def _corner(image):
    return image.convert("RGB").getpixel((0, 0))


def _page_lines(image):
    r, g, b = _corner(image)
    if min(r, g, b) > 240:
        return None
    if all(112 <= c <= 144 for c in (r, g, b)):
        return ["…"]
    if r < 40 and g < 40 and b > 215:
        return ["FAIL テキスト"]
    return [f"テキスト{i + 1}" for i in range(int(os.environ.get("STUB_LINES", "1")))]


def _valuable(text):
    return any(c.isalnum() for c in text)


class MangaTranslator:
    def __init__(self, params):
        if "kernel_size" not in params:
            raise TypeError("int() argument must be a string, a bytes-like object or a real number, not 'NoneType'")
        self.params = params
        self.verbose = params.get("verbose", False)
        self._progress_hooks = []
        self._detector_cleanup_task = None
        self._add_logger_hook()
        global _global_console
        _global_console = _Terminal()
        _log("load")
        _log("params " + json.dumps({k: v for k, v in params.items() if k == "batch_size"}))
        _log("engine " + json.dumps({k: v for k, v in params.items() if k in ("verbose", "model_dir")}, sort_keys=True))
        print("[stub] models loaded", file=sys.stderr, flush=True)
        _log("env " + json.dumps({k: v for k, v in os.environ.items() if k.startswith("OPENAI_")}, sort_keys=True))

    def _add_logger_hook(self):
        async def ph(state, finished):
            pass

        self.add_progress_hook(ph)

    def add_progress_hook(self, ph):
        self._progress_hooks.append(ph)

    async def _report_progress(self, state, finished=False):
        for ph in self._progress_hooks:
            await ph(state, finished)

    async def _detector_cleanup_job(self):
        while True:
            await asyncio.sleep(60)

    async def _prepare(self):
        if os.environ.get("STUB_MODELS") == "unreachable":
            raise ClientConnectorError("Cannot connect to host github.com:443 ssl:default [Network is unreachable]")
        if os.environ.get("STUB_ASK") == "1":
            answer = input("Mismatching hash for the model file. Would you like to continue anyway? [y/N] ")
            if answer.strip().lower() != "y":
                raise ValueError("Mismatching hash")

    async def translate(self, image, config, image_name=None, skip_context_save=False):
        await self._report_progress("running_pre_translation_hooks")
        for hook in self._progress_hooks:
            try:
                hook("running_pre_translation_hooks", False)
            except Exception:
                pass
        await self._prepare()
        ctx = await self._until_translation(image, config)
        if ctx.result is not None:
            return ctx
        await self._report_progress("translating")
        translations = await self._chat(config, [r.text for r in ctx.text_regions]) if ctx.text_regions else []
        for region, translation in zip(ctx.text_regions, translations):
            region.translation = translation.upper() if config.render.uppercase else translation
        ctx.text_regions = self._filtered(ctx.text_regions)
        return await self._complete_translation_pipeline(ctx, config)

    async def _until_translation(self, image, config):
        if self._detector_cleanup_task is None:
            self._detector_cleanup_task = asyncio.create_task(self._detector_cleanup_job())
        ctx = Context(input=image, result=None, upscaled=image)
        delay = float(os.environ.get("STUB_DELAY", "0"))
        await self._report_progress("detection")
        if delay:
            await asyncio.sleep(delay / 2)
        lines = _page_lines(image)
        if lines is None:
            await self._report_progress("skip-no-regions", True)
            ctx.result = ctx.upscaled
            return ctx
        await self._report_progress("ocr")
        await self._report_progress("textline_merge")
        if delay:
            await asyncio.sleep(delay / 2)
        ctx.text_regions = [SimpleNamespace(text=t, translation="") for t in lines if _valuable(t)]
        return ctx

    async def _chat(self, config, texts):
        translator = OpenAITranslator()
        translator.parse_args(config.translator)
        return await translator._translate(None, "auto", "ENG", texts)

    @staticmethod
    def _filtered(regions):
        return [r for r in regions if r.translation.strip() and r.translation.lower().strip() != r.text.lower().strip()]

    async def _complete_translation_pipeline(self, ctx, config):
        await self._report_progress("after-translating")
        if not ctx.text_regions:
            await self._report_progress("error-translating", True)
            ctx.result = ctx.upscaled
            return ctx
        await self._report_progress("inpainting")
        await self._report_progress("rendering")
        page = ctx.input.convert("RGB")
        for x in range(min(MARK_SIZE, page.width)):
            for y in range(min(MARK_SIZE, page.height)):
                page.putpixel((x, y), MARK)
        _log(f"page {page.width}x{page.height}")
        _log("config " + json.dumps(config.values, sort_keys=True))
        _log("text " + json.dumps([r.translation for r in ctx.text_regions], ensure_ascii=False))
        await self._report_progress("finished", True)
        ctx.result = page
        return ctx

    async def translate_batch(self, images_with_configs, batch_size=None, image_names=None):
        _log(f"batch {len(images_with_configs)}")
        contexts = []
        for image, config in images_with_configs:
            try:
                await self._prepare()
                ctx = await self._until_translation(image, config)
            except Exception:
                ctx = Context(input=image, result=None, text_regions=[])
            contexts.append((ctx, config))
        texts = [r.text for ctx, _ in contexts if ctx.result is None for r in ctx.text_regions or ()]
        if texts:
            await self._report_progress("translating")
            translations = iter(await self._chat(contexts[0][1], texts))
            for ctx, _ in contexts:
                for region in ctx.text_regions or ():
                    region.translation = next(translations)
                ctx.text_regions = self._filtered(ctx.text_regions or [])
        results = []
        for ctx, config in contexts:
            if ctx.result is None and ctx.text_regions:
                ctx = await self._complete_translation_pipeline(ctx, config)
            results.append(ctx)
        return results
