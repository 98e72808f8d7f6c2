"""Put an application's progress on the desktop as a Live Activity.

An application opens an Activity for a state file of its own and shows a
content state; the first show starts the installed tidewatch helper with
``--state FILE --parent PID`` (PID this process), and every show replaces
the file in one step (a temporary file in the same folder, renamed over it).
Hiding takes the activity off the screen and keeps the helper; ending removes
the file, which ends the activity, and reaps the helper::

    import tidewatch

    with tidewatch.Activity("/run/user/1000/quenlark/state.json") as activity:
        activity.show(mode="build", symbol="hammer", trail="3/7",
                      title="Building Quenlark", tint="orange",
                      lines=[tidewatch.Line("doc", "main.py", tag="Python")],
                      actions=[tidewatch.Action("Stop", "stop.fill", "quenlark://stop")])
        ...
    # leaving the block ends the activity

A content state that tidewatch would not read, or that the service would
refuse for its size, is refused with StateError, which says where and why
("state.actions[0].url: a text is needed here, found null"), before anything
is written. The helper is found, in this
order: the ``helper`` given to Activity, the TIDEWATCH environment variable,
the tidewatch installed in the same prefix as this module, the PATH.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time

__all__ = ["Activity", "Line", "Action", "StateError", "HelperError"]

# Where tidewatch is, relative to this file's folder, once installed
# (lib/python3/dist-packages beside bin/).
_MODULE_TO_BIN = os.path.join("..", "..", "..", "bin")


class StateError(ValueError):
    """A content state that tidewatch would not read: ``at`` is its key path
    ("state.trail"), ``problem`` what is wrong there ("missing")."""

    def __init__(self, at, problem):
        self.at = at
        self.problem = problem
        super().__init__(f"{at}: {problem}")


class HelperError(OSError):
    """The helper could not be found or started."""


class Line:
    """A detail line: a symbol, a text, an optional tag and link."""

    def __init__(self, symbol, text, tag=None, url=None):
        self.symbol, self.text, self.tag, self.url = symbol, text, tag, url

    def to_json(self):
        out = {"symbol": self.symbol, "text": self.text}
        if self.tag is not None:
            out["tag"] = self.tag
        if self.url is not None:
            out["url"] = self.url
        return out


class Action:
    """An action button: a title, a symbol and the link it opens."""

    def __init__(self, title, symbol, url):
        self.title, self.symbol, self.url = title, symbol, url

    def to_json(self):
        return {"title": self.title, "symbol": self.symbol, "url": self.url}


# The content state's fields in the order tidewatch reads them, each a text
# (required), an optional text, or a list of records with their own fields.
_LINE = [("symbol", "text"), ("text", "text"), ("tag", "optional"), ("url", "optional")]
_ACTION = [("title", "text"), ("symbol", "text"), ("url", "text")]
_STATE = [("mode", "text"), ("symbol", "text"), ("appPath", "optional"), ("trail", "text"),
          ("title", "text"), ("lines", _LINE), ("tint", "text"), ("actions", _ACTION),
          ("url", "optional")]


def _kind(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a text"
    if isinstance(value, list):
        return "a list"
    if isinstance(value, dict):
        return "an object"
    return "something that is no JSON"


def _check_record(value, fields, at):
    if not isinstance(value, dict):
        raise StateError(at, f"an object is needed here, found {_kind(value)}")
    for key, kind in fields:
        where = f"{at}.{key}"
        if kind == "optional":
            if key in value and value[key] is not None and not isinstance(value[key], str):
                raise StateError(where, f"a text or null is needed here, found {_kind(value[key])}")
            continue
        if key not in value:
            raise StateError(where, "missing")
        if kind == "text":
            if not isinstance(value[key], str):
                raise StateError(where, f"a text is needed here, found {_kind(value[key])}")
            continue
        if not isinstance(value[key], list):
            raise StateError(where, f"a list is needed here, found {_kind(value[key])}")
        for i, element in enumerate(value[key]):
            _check_record(element, kind, f"{where}[{i}]")


# The service refuses a content state longer than this in its JSON form.
_MAX_STATE_BYTES = 4096


def _normalized(record, fields):
    # The record as tidewatch writes it: its fields in table order, absent
    # optional texts and unknown keys left out.
    out = {}
    for key, kind in fields:
        value = record.get(key)
        if kind == "optional":
            if value is not None:
                out[key] = value
        elif kind == "text":
            out[key] = value
        else:
            out[key] = [_normalized(element, kind) for element in value]
    return out


def check_state(state):
    """Raises StateError when ``state`` (a dict in the form of a state file's
    "state") is not a content state that tidewatch reads, with the first
    failure in the order tidewatch reads the fields, or one that the service
    would refuse for its size. Returns the state as tidewatch writes it."""
    _check_record(state, _STATE, "state")
    normalized = _normalized(state, _STATE)
    try:
        size = len(json.dumps(normalized, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
    except UnicodeEncodeError:
        raise StateError("state", "a text is not Unicode (a lone surrogate)") from None
    if size > _MAX_STATE_BYTES:
        raise StateError("state", f"the service refuses it: The content state is {size} bytes in its "
                                  f"JSON form; at most {_MAX_STATE_BYTES} bytes are allowed.")
    return normalized


def _parse(text):
    # Strict as tidewatch's parser: no NaN or Infinity.
    def refuse(constant):
        raise StateError("state", f"not JSON ({constant} is no JSON number)")
    try:
        return json.loads(text, parse_constant=refuse)
    except json.JSONDecodeError as error:
        raise StateError(f"line {error.lineno}, column {error.colno}", "not JSON") from None


def _plain(value):
    if isinstance(value, (Line, Action)):
        return value.to_json()
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def _find_helper(helper):
    if helper:
        return helper
    if os.environ.get("TIDEWATCH"):
        return os.environ["TIDEWATCH"]
    here = os.path.dirname(os.path.realpath(__file__))
    installed = os.path.normpath(os.path.join(here, _MODULE_TO_BIN, "tidewatch"))
    if os.access(installed, os.X_OK):
        return installed
    return shutil.which("tidewatch")


class Activity:
    """The activity that follows one state file."""

    def __init__(self, state_path, helper=None):
        self.path = os.path.abspath(os.fspath(state_path))
        self.helper = _find_helper(helper)
        if not self.helper or not os.access(self.helper, os.X_OK):
            raise HelperError(f"no tidewatch helper at {self.helper or 'any known place'} "
                              "(set TIDEWATCH to its path)")
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self._process = None
        self._wrote = False

    @property
    def helper_pid(self):
        """The process id of the running helper, or None."""
        return self._process.pid if self._running() else None

    def show(self, state=None, **fields):
        """Shows a content state, given as a dict (or JSON text) in the form
        of a state file's "state", or as keyword arguments (lines and actions
        as lists of Line and Action); starts the helper when it is not
        running."""
        if isinstance(state, str):
            state = _parse(state)
        state = dict(_plain(state) if state is not None else {}, **_plain(fields))
        state = check_state({k: _plain(v) for k, v in state.items()})
        self._replace({"show": True, "state": state})
        if not self._running():
            self._start()

    def hide(self):
        """Takes the activity off the screen; the helper keeps following the
        file, and a later show brings it back."""
        self._replace({"show": False})

    def end(self, timeout=10.0):
        """Ends the activity: removes the state file, which makes the helper
        end it and quit, and waits for the helper (stopping it after
        ``timeout`` seconds). A later show starts a new helper."""
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        self._wrote = False
        process, self._process = self._process, None
        if process is None:
            return
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        """Ends the activity if one was shown or hidden through this object."""
        if self._wrote or self._process is not None:
            self.end()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _running(self):
        return self._process is not None and self._process.poll() is None

    def _replace(self, document):
        # A temporary file in the same folder, renamed over the state file:
        # the helper never sees half a document, nor a moment without one.
        folder, name = os.path.split(self.path)
        fd, temporary = tempfile.mkstemp(prefix=f".{name}.new.", dir=folder)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as out:
                json.dump(document, out, ensure_ascii=False, separators=(",", ":"))
            os.replace(temporary, self.path)
        except BaseException:
            try:
                os.unlink(temporary)
            except FileNotFoundError:
                pass
            raise
        self._wrote = True

    def _start(self):
        try:
            self._process = subprocess.Popen(
                [self.helper, "--state", self.path, "--parent", str(os.getpid())],
                stdin=subprocess.DEVNULL, close_fds=True)
        except OSError as error:
            raise HelperError(f"cannot start {self.helper}: {error.strerror}") from None
