"""A stand-in for the chat client library the engine's chat translator uses: its error classes,
shaped and related as the client's are (status errors under APIError, connection and time-out
errors beside them), and AsyncOpenAI, whose chat.completions.create answers from the environment.

Each request appends "request" to STUB_LOG. A request fails when its prompt holds the word FAIL
(the stand-in engine puts it into the text of a page whose corner is blue), or every request with
STUB_FAIL_ALL=1: with the HTTP status STUB_FAIL_STATUS (429 by default) and message
STUB_FAIL_TEXT; "connection" and "timeout" fail as the client does when no reply comes, and
"none" raises a plain RuntimeError. Otherwise the reply numbers each line of the prompt as the
engine asks ("<|1|>line 1 in English"), or is empty with STUB_REPLY=empty.
"""

import os
import re
from types import SimpleNamespace


class OpenAIError(Exception):
    pass


class APIError(OpenAIError):
    def __init__(self, message, request=None, body=None):
        super().__init__(message)
        self.message = message
        self.request = request
        self.body = body
        self.code = body.get("code") if isinstance(body, dict) else None


class APIStatusError(APIError):
    def __init__(self, message, status_code, body=None):
        super().__init__(f"Error code: {status_code} - {body!r}", body=body)
        self.status_code = status_code
        self.response = SimpleNamespace(status_code=status_code)


class BadRequestError(APIStatusError):
    pass


class AuthenticationError(APIStatusError):
    pass


class PermissionDeniedError(APIStatusError):
    pass


class NotFoundError(APIStatusError):
    pass


class RateLimitError(APIStatusError):
    pass


class InternalServerError(APIStatusError):
    pass


class APIConnectionError(APIError):
    def __init__(self, message="Connection error."):
        super().__init__(message)


class APITimeoutError(APIConnectionError):
    def __init__(self):
        super().__init__("Request timed out.")


_BY_STATUS = {400: BadRequestError, 401: AuthenticationError, 403: PermissionDeniedError, 404: NotFoundError,
              429: RateLimitError}


def _log(text):
    path = os.environ.get("STUB_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(text + "\n")


def _failure():
    text = os.environ.get("STUB_FAIL_TEXT", "rate limit reached")
    status = os.environ.get("STUB_FAIL_STATUS", "429")
    if status == "none":
        return RuntimeError(text)
    if status == "connection":
        return APIConnectionError()
    if status == "timeout":
        return APITimeoutError()
    code = int(status)
    kind = _BY_STATUS.get(code) or (InternalServerError if code >= 500 else APIStatusError)
    return kind(text, code, {"message": text, "code": os.environ.get("STUB_FAIL_CODE")})


class _Completions:
    async def create(self, model=None, messages=(), **kwargs):
        _log("request")
        prompt = messages[-1]["content"] if messages else ""
        if "FAIL" in prompt or os.environ.get("STUB_FAIL_ALL") == "1":
            raise _failure()
        if os.environ.get("STUB_REPLY") == "empty":
            content = ""
        else:
            numbers = re.findall(r"<\|(\d+)\|>", prompt)
            content = "\n".join(f"<|{n}|>line {n} in English" for n in numbers)
        message = SimpleNamespace(content=content)
        return SimpleNamespace(choices=[SimpleNamespace(message=message)],
                               usage=SimpleNamespace(total_tokens=len(content)))


class AsyncOpenAI:
    def __init__(self, api_key=None, base_url=None, **kwargs):
        self.api_key = api_key
        self.base_url = base_url
        self.chat = SimpleNamespace(completions=_Completions())
