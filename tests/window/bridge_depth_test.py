#!/usr/bin/python3
"""The real window answers bridge messages nested around the depth limit: an error past it,
the command's answer below it, and a normal command after each.

Run by run-window-test.sh inside xvfb-run (KOBARIN_WINDOW_SCRIPT=bridge_depth_test.py)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, check, page, run_tests, start_window  # noqa: E402

LIMIT = 512  # kMaxJsonDepth in src/core/json.h
TOO_DEEP = f"The bridge message nests deeper than {LIMIT} levels."

# Sends a message text straight to the native handler: the bridge object's own wrapper would
# build it with JSON.stringify, which a page may not manage for the deepest cases.
POST = """
    const [op, name, depth, inner] = [arguments[0], arguments[1], arguments[2], arguments[3]];
    const key = op === 'invoke' ? 'cmd' : 'call';
    const text = '{"op":"' + op + '","' + key + '":"' + name + '","args":{"value":' +
                 '['.repeat(depth) + inner + ']'.repeat(depth) + '}}';
    // Answered as text: the driver's own JSON reading recurses per level.
    const out = await window.webkit.messageHandlers.kobarin.postMessage(text);
    return out.ok ? 'ok ' + JSON.stringify(out.ok.value) : JSON.stringify(out);
"""


def post(driver, op, name, depth, inner="1"):
    body = POST
    for i, v in enumerate((op, name, depth, inner)):
        body = body.replace(f"arguments[{i}]", json.dumps(v))
    return page(driver, body)


def test_depths(driver):
    # The message's own object and `args` are two levels; `value` adds `depth` more.
    cases = [
        ("invoke", "test_echo_async", LIMIT - 3, True),
        ("invoke", "test_echo_async", LIMIT - 2, True),
        ("invoke", "test_echo_async", LIMIT - 1, False),
        ("invoke", "test_echo_async", LIMIT, False),
        ("invoke", "test_echo_async", 60000, False),
        ("invoke", "load_config", 60000, False),
        ("invoke", "no_such_command", 60000, False),
        ("shell", "app.version", 60000, False),
        ("invoke", "test_echo_async", 1000000, False),
    ]
    for op, name, depth, answered in cases:
        label = f"{op} {name} with {depth + 2} levels"
        # An exception here (the page lost its window) ends the method: the cases after it
        # would only repeat it.
        out = post(driver, op, name, depth)
        if answered:
            want = "ok " + "[" * depth + "1" + "]" * depth
            check(label + " is answered", out == want, str(out)[:200])
        else:
            check(label + " is refused", out == json.dumps({"error": TOO_DEEP}, separators=(",", ":")), str(out)[:200])
        config = page(driver, "return await kobarin.invoke('load_config');")
        check(label + ", then a normal command", isinstance(config, dict) and "workspacePath" in config,
              str(config)[:200])


class BridgeDepth(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        start_window(cls, cls.args.app)

    def test_depths(self):
        test_depths(self.driver)


if __name__ == "__main__":
    sys.exit(run_tests(BridgeDepth))
