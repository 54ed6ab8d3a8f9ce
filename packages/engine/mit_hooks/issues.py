"""Sorts the engine's failures into the issue codes the job queue groups warnings by."""

# Checked in order: the first code whose words occur in the failure's text wins.
_RULES = (
    ("auth", ("401", "invalid api key", "incorrect api key", "authentication", "unauthorized",
              "missingapikey", "api key required", "environment variable required")),
    ("credits", ("402", "insufficient", "credits", "quota", "payment required", "billing")),
    ("model", ("model not found", "not a valid model", "no such model", "does not exist", "unknown model",
               "404")),
    ("rate-limit", ("429", "rate limit", "ratelimit", "too many requests")),
    ("timeout", ("timeout", "timed out")),
    ("network", ("connection", "network", "unreachable", "name resolution", "ssl", "remote end closed")),
    ("refused", ("refus", "cannot assist", "can't assist", "content policy", "content_filter", "moderation")),
    ("too-long", ("too long", "maximum context", "max_tokens", "length limit", "finish_reason: length")),
    ("empty-reply", ("empty", "no translation", "blank reply")),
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


def classify(error):
    """The issue code of an exception (or of a failure text)."""
    if isinstance(error, (ImportError, ModuleNotFoundError)):
        return "install"
    text = error if isinstance(error, str) else f"{type(error).__name__}: {error}"
    lower = text.lower()
    for code, words in _RULES:
        if any(w in lower for w in words):
            return code
    return "other"


def describe(error):
    """One line of detail for the log: the exception's type and its first line."""
    if isinstance(error, str):
        return error.strip().splitlines()[0] if error.strip() else "unknown error"
    first = str(error).strip().splitlines()
    return f"{type(error).__name__}: {first[0]}" if first else type(error).__name__
