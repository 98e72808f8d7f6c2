"""The Python module against the real tidewatch, observed through
`activityctl list --json` on a store of the test's own."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ["TIDEWATCH_PYTHON_DIR"])
import tidewatch  # noqa: E402

ACTIVITYCTL = os.environ["ACTIVITYCTL"]
HELPER = os.environ["TIDEWATCH_BIN"]


def eventually(done, limit=30.0):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class ActivityTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="client-python-")
        self.addCleanup(self.folder.cleanup)
        self.environment = dict(os.environ, XDG_RUNTIME_DIR=self.folder.name)
        os.environ["XDG_RUNTIME_DIR"] = self.folder.name
        self.state = os.path.join(self.folder.name, "app", "state.json")

    def listed(self):
        out = subprocess.run([ACTIVITYCTL, "list", "--json"], capture_output=True, text=True,
                             env=self.environment, check=True).stdout
        return [(a["contentState"]["title"], a["contentState"]["trail"]) for a in json.loads(out)]

    def assertListed(self, *expected):
        self.assertTrue(eventually(lambda: self.listed() == list(expected)), self.listed())

    def test_shown_updated_hidden_and_ended_by_the_context_manager(self):
        with tidewatch.Activity(self.state, helper=HELPER) as activity:
            activity.show(mode="build", symbol="hammer", trail="1/2", title="From Python",
                          tint="orange", lines=[tidewatch.Line("doc", "main.py", tag="Python")],
                          actions=[tidewatch.Action("Stop", "stop.fill", "quenlark://stop")])
            helper = activity.helper_pid
            self.assertListed(("From Python", "1/2"))
            activity.show('{"mode": "build", "symbol": "hammer", "trail": "2/2", "title": "Linking",'
                          ' "lines": [], "tint": "orange", "actions": []}')
            self.assertListed(("Linking", "2/2"))
            self.assertEqual([f for f in os.listdir(os.path.dirname(self.state))
                              if f.startswith(".state.json.new.")], [])
            activity.hide()
            self.assertListed()
            self.assertTrue(alive(helper))
            activity.show({"mode": "m", "symbol": "s", "trail": "t", "title": "Back", "lines": [],
                           "tint": "blue", "actions": []})
            self.assertEqual(activity.helper_pid, helper)
            self.assertListed(("Back", "t"))
        self.assertFalse(os.path.exists(self.state))
        self.assertFalse(alive(helper))
        self.assertEqual(self.listed(), [])

    def test_a_bad_state_is_refused_with_where_and_why_and_nothing_is_written(self):
        good = {"mode": "m", "symbol": "s", "trail": "t", "title": "T", "lines": [], "tint": "b",
                "actions": []}
        cases = [
            ("a required text missing", {k: v for k, v in good.items() if k != "trail"}, None,
             "state.trail: missing"),
            ("an action's url null", dict(good, actions=[{"title": "a", "symbol": "s", "url": None}]),
             None, "state.actions[0].url: a text is needed here, found null"),
            ("a number for a text", dict(good, title=3), None, "state.title: a text is needed here, found a number"),
            ("an optional text of another type", dict(good, url=[]), None,
             "state.url: a text or null is needed here, found a list"),
            ("a line that is no object", dict(good, lines=["x"]), None,
             "state.lines[0]: an object is needed here, found a text"),
            ("not JSON", None, '{"mode":\n "m",}', "line 2, column 6: not JSON"),
            ("NaN", None, '{"mode": NaN}', "state: not JSON (NaN is no JSON number)"),
            ("larger than the service takes", dict(good, title="x" * 5000), None,
             "state: the service refuses it: The content state is 5083 bytes in its JSON form; "
             "at most 4096 bytes are allowed."),
        ]
        activity = tidewatch.Activity(self.state, helper=HELPER)
        for name, state, text, says in cases:
            with self.subTest(name):
                with self.assertRaises(tidewatch.StateError) as raised:
                    activity.show(text if text is not None else state)
                self.assertEqual(str(raised.exception), says)
        self.assertFalse(os.path.exists(self.state))
        self.assertIsNone(activity.helper_pid)
        activity.close()

    def test_the_helper_is_found_or_said_to_be_missing(self):
        previous = os.environ.pop("TIDEWATCH", None)
        try:
            os.environ["TIDEWATCH"] = HELPER
            self.assertEqual(tidewatch.Activity(self.state).helper, HELPER)
            os.environ["TIDEWATCH"] = os.path.join(self.folder.name, "nowhere", "tidewatch")
            with self.assertRaises(tidewatch.HelperError) as raised:
                tidewatch.Activity(self.state)
            self.assertIn("nowhere/tidewatch", str(raised.exception))
        finally:
            os.environ.pop("TIDEWATCH", None)
            if previous is not None:
                os.environ["TIDEWATCH"] = previous


if __name__ == "__main__":
    unittest.main()
