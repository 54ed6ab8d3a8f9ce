"""Drives manga-image-translator through its Python entry points: one MangaTranslator per run,
so its models load once, then one `translate` call per page on one event loop."""

import asyncio
import json
import logging
import os
import sys
from collections import namedtuple

from mit_hooks import issues
from mit_hooks.chat import ChatStop, ChatWatch, guard
from mit_hooks.progress import ENGINE_STAGES

# Text detection size by the quality setting: bigger finds smaller lettering and costs time.
DETECTION_SIZES = {"fast": 1536, "balanced": 2048, "best": 2560}


class PageFailed(Exception):
    """The engine came back without a usable page; `issue` says what kind of failure it was."""

    def __init__(self, text, issue="other"):
        super().__init__(text)
        self.issue = issue


class ModelsUnavailable(Exception):
    """The engine's models couldn't be fetched: no page would fare better, so the run ends."""

    issue = "network"
    text = "Couldn't download the translation models."

    def __init__(self, error):
        super().__init__(issues.describe(error))
        self.error = error


# One page as the engine gave it back: its picture, and whether the engine lettered a translation
# into it (False for a page it found no text to translate on, which comes back as it was).
Page = namedtuple("Page", "image rendered")

# The engine's states for a page it leaves as it was because there is nothing to translate.
NO_TEXT_STATES = ("skip-no-regions", "skip-no-text")


class _Done:
    """Already finished: what the progress hook gives back, so that awaiting it is a no-op and the
    engine's one call of its hooks without `await` leaves no coroutine behind."""

    def __await__(self):
        return iter(())


_DONE = _Done()


class _NoConsole:
    """Takes what the engine prints on its console and drops it."""

    def print(self, *objects, **options):
        pass


class _PlainConsole:
    """Prints what the engine prints on its console as plain lines on standard error."""

    def print(self, *objects, **options):
        print(*objects, file=sys.stderr, flush=True)


class _Deferred:
    """A call of one of the engine's own coroutine hooks, made only when awaited: the engine calls
    its hooks once without `await`, which would leave its own logging hook's coroutine behind."""

    def __init__(self, hook, args):
        self.hook = hook
        self.args = args

    def __await__(self):
        return self.hook(*self.args).__await__()


def _deferred(hook):
    def call(*args):
        return _Deferred(hook, args)
    return call


def load_preset(path):
    """A preset file: the engine's own configuration, plus a `batch` section that only this
    runner reads (the chat model and its fallback)."""
    with open(path, encoding="utf-8") as f:
        preset = json.load(f)
    if not isinstance(preset, dict):
        raise ValueError("a preset file holds a JSON object")
    batch = preset.pop("batch", {}) or {}
    if not isinstance(batch, dict):
        raise ValueError("the preset's \"batch\" section is not an object")
    return preset, batch


def engine_config(preset, opts):
    """The engine configuration for one run: the preset's values with the user's settings on top."""
    config = json.loads(json.dumps(preset))
    render = config.setdefault("render", {})
    detector = config.setdefault("detector", {})
    inpainter = config.setdefault("inpainter", {})
    if "fontSizeOffset" in opts:
        render["font_size_offset"] = int(opts["fontSizeOffset"])
    if "fontSizeMinimum" in opts:
        render["font_size_minimum"] = int(opts["fontSizeMinimum"])
    if "uppercase" in opts:
        render["uppercase"] = bool(opts["uppercase"])
    if "textOutline" in opts:
        render["disable_font_border"] = not bool(opts["textOutline"])
    size = DETECTION_SIZES.get(opts.get("quality"))
    if size:
        detector["detection_size"] = size
        inpainter["inpainting_size"] = size
    return config


def chat_environment(batch, opts, environ):
    """The variables the engine's chat translator reads when it is imported: the model, a glossary
    file when the user gave one, and the preset's service when the application named none (its
    models are that service's names; the engine alone would go elsewhere)."""
    env = {}
    model = opts.get("model") or batch.get("model")
    if model:
        env["OPENAI_MODEL"] = str(model)
    glossary = opts.get("glossary")
    if glossary and os.path.isfile(glossary):
        env["OPENAI_GLOSSARY_PATH"] = glossary
    if "OPENAI_API_BASE" not in environ and batch.get("api_base"):
        env["OPENAI_API_BASE"] = str(batch["api_base"])
    return env


class Engine:
    def __init__(self, project_root, config, params, on_load=None, verbose=False):
        self.project_root = project_root
        self.config_values = config
        self.params = params
        self.on_load = on_load
        self.verbose = verbose
        self.translator = None
        self.config = None
        self.loop = None
        self.watch = ChatWatch()
        self._stage = None
        self._states = []

    def load(self):
        if self.translator is not None:
            return
        if self.project_root and self.project_root not in sys.path:
            sys.path.insert(0, self.project_root)
        if self.on_load:
            self.on_load()
        from manga_translator import MangaTranslator
        from manga_translator.config import Config
        from manga_translator.translators.chatgpt import OpenAITranslator

        guard(OpenAITranslator, self.watch)
        validate = getattr(Config, "model_validate", None) or Config.parse_obj
        self.config = validate(self.config_values)
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        translator = MangaTranslator(dict(self.params))
        hooks = getattr(translator, "_progress_hooks", None)
        if isinstance(hooks, list):
            hooks[:] = [_deferred(h) if asyncio.iscoroutinefunction(h) else h for h in hooks]
        translator.add_progress_hook(self._hook)
        self._quiet_console()
        pipeline = getattr(translator, "_complete_translation_pipeline", None)
        if pipeline is not None:
            translator._complete_translation_pipeline = self._lettering(pipeline)
        self.translator = translator

    def _quiet_console(self):
        """The engine prints every prompt and reply in coloured boxes on a console it forces to be a
        terminal: in a log those are escape codes. They are dropped, or with --verbose kept as
        plain text."""
        if not self.verbose:
            logging.getLogger("manga_translator").setLevel(logging.WARNING)
        module = sys.modules.get("manga_translator.manga_translator")
        if module is None or not hasattr(module, "_global_console"):
            return
        if not self.verbose:
            module._global_console = _NoConsole()
            return
        try:
            from rich.console import Console
        except ImportError:
            module._global_console = _PlainConsole()
            return
        module._global_console = Console(file=sys.stderr, force_terminal=False, no_color=True, width=100)

    def _lettering(self, pipeline):
        """The engine's last steps for a page whose text came back translated (the batch path's):
        its own all-capitals setting is applied on the single-page path only."""
        async def complete(ctx, config):
            render = getattr(config, "render", None)
            if getattr(render, "uppercase", False):
                for region in ctx.text_regions or ():
                    if isinstance(getattr(region, "translation", None), str):
                        region.translation = region.translation.upper()
            return await pipeline(ctx, config)
        return complete

    def _hook(self, state, finished=False):
        self._states.append(state)
        stage = ENGINE_STAGES.get(state)
        if stage and self._stage:
            self._stage(stage)
        return _DONE

    def _run(self, coroutine, on_stage):
        self._stage = on_stage
        self._states = []
        self.watch.reset()
        try:
            return self.loop.run_until_complete(coroutine)
        except ChatStop as stop:
            self._settle()
            raise stop.error
        finally:
            self._stage = None

    def _settle(self):
        """Cancels what a page stopped in the middle left running (the other half of a split
        request), so that it makes no requests while the next page is translated."""
        keep = getattr(self.translator, "_detector_cleanup_task", None)
        pending = [t for t in asyncio.all_tasks(self.loop) if t is not keep and not t.done()]
        for task in pending:
            task.cancel()
        if pending:
            self.loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))

    def _not_translated(self):
        """The failure of a page the engine ended as "error-translating" (every region filtered
        out), or None when no request was needed: then the page had nothing to translate."""
        if self.watch.error is not None:
            return self.watch.error
        if self.watch.requests == 0:
            return None
        if self.watch.empty_replies:
            return PageFailed("The translator sent back no text for this page.", "empty-reply")
        return PageFailed("The model's replies held no usable translation for this page.")

    def translate(self, image, on_stage):
        """The engine's `Page` for one picture; raises when the engine fails on it."""
        self.load()
        try:
            ctx = self._run(self.translator.translate(image, self.config), on_stage)
        except Exception as e:
            if self.watch.requests == 0 and issues.classify(e) in ("network", "timeout"):
                raise ModelsUnavailable(e) from e
            raise
        if "error-translating" in self._states:
            failure = self._not_translated()
            if failure is not None:
                raise failure
            return Page(image, False)
        result = getattr(ctx, "result", None)
        if result is None:
            raise PageFailed("The engine gave no picture for this page.")
        if any(s in self._states for s in NO_TEXT_STATES) or not getattr(ctx, "text_regions", None):
            return Page(result, False)
        return Page(result, True)

    def translate_batch(self, images, on_stage):
        """The engine's `Page` of each picture translated together, in order, None for a page it
        came back without (its text was all filtered out: it goes again alone); None instead of
        the list when the engine has no batch translation."""
        self.load()
        batch = getattr(self.translator, "translate_batch", None)
        if batch is None:
            return None
        contexts = self._run(batch([(image, self.config) for image in images], len(images)), on_stage)
        contexts = list(contexts or ())
        pages = []
        for n in range(len(images)):
            ctx = contexts[n] if n < len(contexts) else None
            result = getattr(ctx, "result", None) if ctx is not None else None
            if result is None:
                pages.append(None)
            else:
                pages.append(Page(result, bool(getattr(ctx, "text_regions", None))))
        return pages

    def close(self):
        if self.loop is None:
            return
        # The engine leaves a clean-up task of its own running on the loop: end it first, so
        # that closing the loop doesn't warn of a task destroyed while pending.
        pending = [t for t in asyncio.all_tasks(self.loop) if not t.done()]
        for task in pending:
            task.cancel()
        if pending:
            self.loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
        self.loop.run_until_complete(self.loop.shutdown_asyncgens())
        self.loop.close()
        self.loop = None
