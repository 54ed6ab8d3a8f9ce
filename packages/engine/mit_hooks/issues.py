"""Sorts the engine's failures into the issue codes the job queue groups warnings by.

A failure is judged by what it is, never by the words it happens to carry: a page's path or a
book's name ("Room 404", "0402.png") is part of many error texts and says nothing about the AI
service. So the code comes from the exception's type (and its base types, by name, since the
chat client's own classes are not importable everywhere this runs) and from the HTTP status the
service answered with. Only a service's own reply text, on an error that carries a status, is
read for the few statuses that stand for several causes.
"""

# Failure kinds named by the exception's class or one of its bases.
_TYPES = (
    ("auth", ("AuthenticationError", "PermissionDeniedError", "MissingAPIKeyException")),
    ("rate-limit", ("RateLimitError",)),
    ("timeout", ("APITimeoutError", "TimeoutError", "TimeoutException", "ReadTimeout", "ConnectTimeout",
                 "ServerTimeoutError")),
    ("network", ("APIConnectionError", "ConnectionError", "ConnectError", "ClientConnectorError",
                 "ServerDisconnectedError", "RemoteProtocolError", "SSLError")),
    ("refused", ("ContentFilterFinishReasonError",)),
    ("too-long", ("LengthFinishReasonError",)),
)

_STATUSES = {401: "auth", 402: "credits", 404: "model", 408: "timeout", 413: "too-long", 429: "rate-limit",
             502: "network", 503: "network", 504: "timeout"}

# For a reply with a status that covers several causes: words of the service's own message.
_REPLY_HINTS = (
    ("credits", ("insufficient_quota", "insufficient credits", "insufficient balance", "out of credits")),
    ("too-long", ("maximum context", "context length", "context_length", "too many tokens", "max_tokens")),
    ("refused", ("content policy", "content_filter", "moderation", "flagged")),
    ("model", ("model not found", "not a valid model", "no such model", "unknown model", "model_not_found",
               "does not exist")),
)

TEXTS = {
    "auth": "The AI service rejected the API key.",
    "credits": "The AI account is out of credits.",
    "model": "The AI service doesn't know this model.",
    "rate-limit": "The AI service is rate limiting requests.",
    "timeout": "The AI service took too long to answer.",
    "network": "Couldn't reach the AI service.",
    "refused": "The model refused to translate these pages.",
    "too-long": "The model's reply was cut off.",
    "empty-reply": "The model sent an empty reply.",
    "install": "The translation engine isn't installed properly. Run Setup in Settings.",
    "other": "The engine couldn't translate these pages.",
}

FATAL = ("install", "auth", "credits", "model")

# Failures whose kind has a more exact text than the one of their code.
_OWN_TEXTS = (
    ("MissingAPIKeyException", "No API key is set for the AI service. Add one in Settings."),
)


def _status(error):
    """The HTTP status the service answered with, when the error is a reply of the service."""
    for name in ("status_code", "status", "http_status"):
        value = getattr(error, name, None)
        if isinstance(value, int) and not isinstance(value, bool) and 100 <= value <= 599:
            return value
    response = getattr(error, "response", None)
    value = getattr(response, "status_code", None)
    if isinstance(value, int) and not isinstance(value, bool) and 100 <= value <= 599:
        return value
    return None


def _reply_text(error):
    """What the service said: its error code and message, not the text the client wrapped it in."""
    parts = []
    for name in ("code", "type"):
        value = getattr(error, name, None)
        if isinstance(value, str):
            parts.append(value)
    body = getattr(error, "body", None)
    if isinstance(body, dict):
        inner = body.get("error", body)
        if isinstance(inner, dict):
            parts.extend(str(inner.get(k, "")) for k in ("code", "type", "message"))
        else:
            parts.append(str(inner))
    elif isinstance(body, str):
        parts.append(body)
    message = getattr(error, "message", None)
    if isinstance(message, str):
        parts.append(message)
    return " ".join(parts).lower()


def _hint(text):
    for code, words in _REPLY_HINTS:
        if any(w in text for w in words):
            return code
    return None


def classify(error):
    """The issue code of an exception the engine raised while translating a page."""
    code = getattr(error, "issue", None)
    if code in TEXTS:
        return code
    if isinstance(error, ImportError):
        return "install"
    status = _status(error)
    if status is not None:
        if status in (400, 403, 422, 429):
            hinted = _hint(_reply_text(error))
            if hinted:
                return hinted
        if status == 403:
            return "auth"
        if status in _STATUSES:
            return _STATUSES[status]
        if status >= 500:
            return "network"
    names = {cls.__name__ for cls in type(error).__mro__}
    for code, kinds in _TYPES:
        if names.intersection(kinds):
            return code
    return "other"


def text_of(error, code=None):
    """What the user reads about `error`: the text of its code, unless the failure says more."""
    code = code or classify(error)
    own = getattr(error, "text", None)
    if isinstance(own, str) and own:
        return own
    names = {cls.__name__ for cls in type(error).__mro__}
    for name, text in _OWN_TEXTS:
        if name in names:
            return text
    return TEXTS[code]


def describe(error):
    """One line of detail for the log: the exception's type and its first line."""
    if isinstance(error, str):
        return error.strip().splitlines()[0] if error.strip() else "unknown error"
    first = str(error).strip().splitlines()
    return f"{type(error).__name__}: {first[0]}" if first else type(error).__name__
