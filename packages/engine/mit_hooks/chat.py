"""Makes the engine's chat failures reach the run.

The engine's chat translator (`OpenAITranslator`) catches every exception of a request: it asks
again, halves the batch, asks again, and in the end keeps the page's own text as its
"translation", which the engine then filters out, so the page only ends as "error-translating". A
rejected key or an unknown model would so cost dozens of requests a page, on every page, without
the run ever learning why. Wrapped by `guard`, the translator's requests are counted, the last
error of the page is kept, and `ChatStop` (a BaseException, which the engine's `except Exception`
lets through) ends the page as soon as the error is one that asking again can't mend, or once the
engine's own retries of one request (rate limits, time-outs, server errors) are spent.
"""

from mit_hooks import issues


class ChatStop(BaseException):
    """Carries a chat request's error out through the engine's handlers."""

    def __init__(self, error):
        super().__init__(issues.describe(error))
        self.error = error


class ChatWatch:
    """What the chat translator did for the page being translated."""

    def __init__(self):
        self.answered_once = False
        self.reset()

    def reset(self):
        self.requests = 0
        self.replies = 0
        self.empty_replies = 0
        self.error = None

    def failed(self, error):
        self.error = error


def guard(translator_class, watch):
    """Wraps the request methods of the engine's chat translator class once; the wrappers report
    to `watch`. Returns False when the class lacks them (another engine version)."""
    request = getattr(translator_class, "_request_translation", None)
    with_retry = getattr(translator_class, "_request_with_retry", None)
    if request is None or with_retry is None:
        return False
    if getattr(request, "_kobarin_guard", False):
        return True

    async def _request_translation(self, to_lang, prompt):
        watch.requests += 1
        try:
            text = await request(self, to_lang, prompt)
        except Exception as e:
            watch.failed(e)
            if issues.classify(e) in issues.FATAL:
                raise ChatStop(e)
            raise
        watch.replies += 1
        watch.answered_once = True
        if not (text or "").strip():
            watch.empty_replies += 1
        return text

    async def _request_with_retry(self, to_lang, prompt):
        try:
            return await with_retry(self, to_lang, prompt)
        except Exception as e:
            # The engine's own retries of this request are spent; it would now ask again in a
            # loop of its own and then for each half of the page's lines.
            watch.failed(e)
            raise ChatStop(e)

    _request_translation._kobarin_guard = True
    translator_class._request_translation = _request_translation
    translator_class._request_with_retry = _request_with_retry
    return True
