"""A stand-in for the engine's chat translator, with its error handling as the engine has it.

Like the engine's OpenAITranslator: the constructor fails without OPENAI_API_KEY;
`_translate` sends a page's lines in one numbered prompt through `_translate_batch`, which tries
each prompt three times, catching every exception, then splits the lines in halves (three levels
deep, the halves at once) and in the end keeps the source text of the lines it couldn't
translate. `_request_with_retry` runs each request as a task, asks again after a rate limit three
times (2 s apart) and after another API error twice (1 s apart), and raises anything else.
STUB_SLEEP_SCALE scales those pauses (0 in the tests).
"""

import asyncio
import os
import re

import openai

from .common import MissingAPIKeyException


async def _pause(seconds):
    await asyncio.sleep(seconds * float(os.environ.get("STUB_SLEEP_SCALE", "1")))


class OpenAITranslator:
    _RETRY_ATTEMPTS = 2
    _RATELIMIT_RETRY_ATTEMPTS = 3
    _MAX_SPLIT_ATTEMPTS = 3

    def __init__(self, check_openai_key=True):
        key = os.environ.get("OPENAI_API_KEY", "")
        if not key and check_openai_key:
            raise MissingAPIKeyException("OPENAI_API_KEY environment variable required")
        self.client = openai.AsyncOpenAI(api_key=key, base_url=os.environ.get("OPENAI_API_BASE"))
        self.prev_context = ""

    def parse_args(self, config):
        self.config = config

    def set_prev_context(self, text=""):
        self.prev_context = text or ""

    @staticmethod
    def _prompt(queries):
        return "".join(f"\n<|{i + 1}|>{q}" for i, q in enumerate(queries)).lstrip()

    async def _translate(self, model_name, from_lang, to_lang, queries):
        ok, results = await self._translate_batch(from_lang, to_lang, queries, list(range(len(queries))),
                                                  self._prompt(queries), 0)
        return results

    async def _translate_batch(self, from_lang, to_lang, batch_queries, batch_indices, prompt, split_level=0):
        if not batch_queries:
            return True, []
        max_attempts = self._RETRY_ATTEMPTS + 1
        for attempt in range(max_attempts):
            try:
                response_text = await self._request_with_retry(to_lang, prompt)
                parts = [t.strip() for t in re.split(r"<\|\d+\|>", response_text)]
                if parts and not parts[0]:
                    parts = parts[1:]
                if len(parts) != len(batch_queries) or any(not p for p in parts):
                    continue
                return True, parts
            except Exception:
                if attempt < max_attempts - 1:
                    await _pause(1)
        if split_level < self._MAX_SPLIT_ATTEMPTS and len(batch_queries) > 1:
            mid = len(batch_queries) // 2
            left, right = batch_queries[:mid], batch_queries[mid:]
            (ok_left, res_left), (ok_right, res_right) = await asyncio.gather(
                self._translate_batch(from_lang, to_lang, left, batch_indices[:mid], self._prompt(left),
                                      split_level + 1),
                self._translate_batch(from_lang, to_lang, right, batch_indices[mid:], self._prompt(right),
                                      split_level + 1))
            return ok_left and ok_right, res_left + res_right
        # Keep all failed queries as original text.
        return False, list(batch_queries)

    async def _request_with_retry(self, to_lang, prompt):
        ratelimit_attempt = 0
        server_error_attempt = 0
        while True:
            task = asyncio.create_task(self._request_translation(to_lang, prompt))
            try:
                while not task.done():
                    await asyncio.sleep(0)
                return task.result()
            except openai.RateLimitError:
                ratelimit_attempt += 1
                if ratelimit_attempt > self._RATELIMIT_RETRY_ATTEMPTS:
                    raise
                await _pause(2)
            except openai.APIError:
                server_error_attempt += 1
                if server_error_attempt > self._RETRY_ATTEMPTS:
                    raise
                await _pause(1)
            except Exception:
                raise

    def print_boxed(self, text, title):
        from .. import manga_translator

        if manga_translator._global_console:
            manga_translator._global_console.print(f"{title}: {text}")

    async def _request_translation(self, to_lang, prompt):
        self.print_boxed(prompt, "GPT Prompt")
        messages = [{"role": "system", "content": "Translate."}, {"role": "user", "content": prompt}]
        response = await self.client.chat.completions.create(model=os.environ.get("OPENAI_MODEL"), messages=messages)
        if not response.choices:
            raise ValueError("Empty response from OpenAI API")
        text = response.choices[0].message.content.strip()
        self.print_boxed(text, "GPT Response")
        return text
