"""Drives manga-image-translator through its Python entry points: one MangaTranslator per run,
so its models load once, then one `translate` call per page on one event loop."""

import asyncio
import json
import os
import sys

from mit_hooks.progress import ENGINE_STAGES

# Text detection size by the quality setting: bigger finds smaller lettering and costs time.
DETECTION_SIZES = {"fast": 1536, "balanced": 2048, "best": 2560}


class PageFailed(Exception):
    """The engine came back without a usable page; `issue` says what kind of failure it was."""

    def __init__(self, text, issue="other"):
        super().__init__(text)
        self.issue = issue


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
    def __init__(self, project_root, config, params, on_load=None):
        self.project_root = project_root
        self.config_values = config
        self.params = params
        self.on_load = on_load
        self.translator = None
        self.config = None
        self.loop = None
        self._stage = None
        self._failed = None

    def load(self):
        if self.translator is not None:
            return
        if self.project_root and self.project_root not in sys.path:
            sys.path.insert(0, self.project_root)
        if self.on_load:
            self.on_load()
        from manga_translator import MangaTranslator
        from manga_translator.config import Config

        validate = getattr(Config, "model_validate", None) or Config.parse_obj
        self.config = validate(self.config_values)
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        translator = MangaTranslator(dict(self.params))
        translator.add_progress_hook(self._hook)
        self.translator = translator

    async def _hook(self, state, finished=False):
        if state == "error-translating":
            self._failed = "The translator sent back no text for this page."
        stage = ENGINE_STAGES.get(state)
        if stage and self._stage:
            self._stage(stage)

    def translate(self, image, on_stage):
        """The translated picture of one page; raises when the engine fails on it."""
        self.load()
        self._stage = on_stage
        self._failed = None
        try:
            ctx = self.loop.run_until_complete(self.translator.translate(image, self.config))
        finally:
            self._stage = None
        if self._failed:
            raise PageFailed(self._failed, "empty-reply")
        result = getattr(ctx, "result", None)
        if result is None:
            raise PageFailed("The engine gave no picture for this page.")
        return result

    def translate_batch(self, images, on_stage):
        """The translated pictures of several pages translated together, in order; None when the
        engine has no batch translation or any page came back without a picture or text."""
        self.load()
        batch = getattr(self.translator, "translate_batch", None)
        if batch is None:
            return None
        self._stage = on_stage
        self._failed = None
        try:
            contexts = self.loop.run_until_complete(batch([(image, self.config) for image in images], len(images)))
        finally:
            self._stage = None
        results = [getattr(ctx, "result", None) for ctx in contexts or ()]
        if self._failed or len(results) != len(images) or any(r is None for r in results):
            return None
        return results

    def close(self):
        if self.loop is not None:
            self.loop.close()
            self.loop = None
