"""How the engine's failures are sorted into the issue codes the job queue shows."""

import unittest

import support  # noqa: F401  (puts the engine folder on the path)

from mit_hooks import issues


def error(kind="Exception", base=Exception, text="", **fields):
    """An exception of a class named `kind`, as the chat client or the engine would raise it."""
    cls = type(kind, (base,), {})
    e = cls(text)
    for name, value in fields.items():
        setattr(e, name, value)
    return e


def api_error(status, message="", code=None):
    return error("APIStatusError", text=f"Error code: {status} - {message}", status_code=status, message=message,
                 code=code, body={"error": {"message": message, "code": code}})


class Classify(unittest.TestCase):
    def test_table(self):
        path = "/home/u/kobarin/system/jobs/Room 404 [JP]/pages/0404.png"
        cases = [
            # What a page's path or a book's name says never counts.
            ("damaged page", error("UnidentifiedImageError", OSError, f"cannot identify image file '{path}'"), "other"),
            ("missing page", FileNotFoundError(2, "No such file or directory", path), "other"),
            ("engine fault naming statuses", RuntimeError(f"401 402 404 429 quota timeout at {path}"), "other"),
            ("engine fault naming a key", ValueError("invalid api key in Room 401.png"), "other"),
            # The service's status.
            ("rejected key", api_error(401, "Incorrect API key provided"), "auth"),
            ("forbidden", api_error(403, "Key is disabled"), "auth"),
            ("moderation", api_error(403, "Input was flagged by moderation"), "refused"),
            ("no credits", api_error(402, "Insufficient credits"), "credits"),
            ("quota spent", api_error(429, "You exceeded your current quota", "insufficient_quota"), "credits"),
            ("rate limited", api_error(429, "Rate limit reached for requests"), "rate-limit"),
            ("unknown model", api_error(404, "No endpoints found for vendor/model"), "model"),
            ("bad model name", api_error(400, "vendor/x is not a valid model ID"), "model"),
            ("context too long", api_error(400, "This model's maximum context length is 8192 tokens"), "too-long"),
            ("other bad request", api_error(400, "Unrecognized request argument in Room 404"), "other"),
            ("gateway timeout", api_error(504, "Gateway timeout"), "timeout"),
            ("service down", api_error(503, "Service unavailable"), "network"),
            ("server error", api_error(500, "Internal error"), "network"),
            # The failure's type.
            ("client timeout", error("APITimeoutError", type("APIConnectionError", (Exception,), {}), "Timed out."),
             "timeout"),
            ("engine's own timeout", TimeoutError("OpenAI request timed out after 3 attempts."), "timeout"),
            ("connection", error("APIConnectionError", text="Connection error."), "network"),
            ("refused connection", ConnectionRefusedError(111, "Connection refused"), "network"),
            ("no key", error("MissingAPIKeyException", text="OPENAI_API_KEY environment variable required"), "auth"),
            ("client's auth class", error("AuthenticationError", text="no status here"), "auth"),
            ("broken install", ModuleNotFoundError("No module named 'torch'"), "install"),
            ("empty reply", error("PageFailed", text="no text", issue="empty-reply"), "empty-reply"),
            ("status not a number", error(text="x", status_code="404"), "other"),
        ]
        for label, e, want in cases:
            with self.subTest(label):
                self.assertEqual(issues.classify(e), want)
                self.assertIn(want, issues.TEXTS)

    def test_describe_is_one_line_with_the_type(self):
        self.assertEqual(issues.describe(ValueError("first\nsecond")), "ValueError: first")
        self.assertEqual(issues.describe(ValueError()), "ValueError")


if __name__ == "__main__":
    unittest.main()
