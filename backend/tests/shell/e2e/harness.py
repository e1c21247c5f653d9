"""What every end-to-end test module shares: the WebKitWebDriver client, one application run
(Session), X window queries, the keyring and screenshots. Standard library only."""
import base64
import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

BUILD = os.path.abspath(sys.argv[1])
APP = os.path.join(BUILD, "orvane-hub")
SHOTS = os.environ.get("ORVANE_E2E_SHOTS", os.path.join(BUILD, "e2e-shots"))
SERVICE = "com.orvaneaudio.hub"
ACCOUNT = "session-v1"
ORIGIN = "orvane://orvane.localhost"
# The name a running application owns on the session bus (one application per session).
APP_ID = "com.orvaneaudio.hub.staging"
# Standard error of every application run (through the driver or started directly) goes here,
# so the run can fail on a GLib critical warning, which never shows in the window.
LOGS = os.path.join(os.environ.get("ORVANE_E2E_LOGS") or os.path.join(BUILD, "e2e-logs"))


def app_log(name):
    """A fresh log file for one process's standard error, opened for writing."""
    os.makedirs(LOGS, exist_ok=True)
    return open(os.path.join(LOGS, f"{name}-{os.getpid()}-{time.monotonic_ns()}.log"), "w")


def logged_app():
    """The application as the driver starts it: its standard error goes to a log of its own."""
    os.makedirs(LOGS, exist_ok=True)
    wrapper = os.path.join(LOGS, "orvane-hub")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\nexec "{APP}" "$@" 2>>"{LOGS}/app-$$.log"\n')
    os.chmod(wrapper, 0o755)
    return wrapper


def clear_logs():
    if os.path.isdir(LOGS):
        for name in os.listdir(LOGS):
            if name.endswith(".log"):
                os.remove(os.path.join(LOGS, name))


def critical_lines():
    """The GLib critical warnings (and worse) the applications of this run wrote."""
    found = []
    if os.path.isdir(LOGS):
        for name in sorted(n for n in os.listdir(LOGS) if n.endswith(".log")):
            with open(os.path.join(LOGS, name), errors="replace") as f:
                found += [f"{name}: {line.rstrip()}" for line in f if re.search(r"(CRITICAL|ERROR) \*\*", line)]
    return found


def bus_name_owned(name=APP_ID):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                         capture_output=True, text=True).stdout
    return "boolean true" in out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self):
        self.port = free_port()
        env = dict(os.environ, ORVANE_WEBDRIVER="1")
        # The application inherits the driver's standard error.
        with app_log("driver") as log:
            self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (OSError, WebDriverError):
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            payload = e.read()
            try:
                value = json.loads(payload).get("value", {})
            except ValueError:
                value = {"message": payload.decode(errors="replace")}
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


SCREENSHOT_NUDGE = """
    let dot = document.getElementById('e2e-frame-nudge');
    if (!dot) {
      dot = document.createElement('div');
      dot.id = 'e2e-frame-nudge';
      dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.appendChild(dot);
    }
    let n = 0;
    const flick = () => {
      if (!dot.isConnected) return;
      dot.style.background = n % 2 ? 'rgba(0,0,0,0)' : 'rgba(0,0,0,0.004)';
      if (++n < 100) setTimeout(flick, 50);
    };
    setTimeout(flick, 20);
"""


class Session:
    """One run of the application under automation."""

    def __init__(self, driver):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": logged_app(), "args": []}}}}
        value = driver.request("POST", "/session", caps)
        self.id = value["sessionId"]
        self.wait_for(lambda: self.script("return !!(window.__ORVANE__ && document.readyState === 'complete')"),
                      "the page and its bridge")

    def call(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """The page's own call: {'ok': True, 'value': ...} or {'ok': False, 'error': <rejection>}."""
        source = """
            const [cmd, args, done] = arguments;
            const call = args === null ? window.__ORVANE__.invoke(cmd) : window.__ORVANE__.invoke(cmd, args);
            call.then((value) => done({ ok: true, value }),
                      (error) => done({ ok: false, error, type: typeof error }));
        """
        return self.call("POST", "/execute/async", {"script": source, "args": [cmd, args]})

    def screenshot(self):
        """The driver's PNG of the page. The window draws without a compositor, and the driver
        waits for the next drawn frame, which a still page never draws: a transparent dot flickers
        one pixel for a moment after the request, then goes."""
        self.script(SCREENSHOT_NUDGE)
        try:
            return base64.b64decode(self.call("GET", "/screenshot"))
        finally:
            self.script("document.getElementById('e2e-frame-nudge')?.remove();")

    def wait_for(self, check, what, timeout=15):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                if check():
                    return
            except WebDriverError as e:
                last = e
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what} ({last})")

    def url(self):
        return self.call("GET", "/url")

    def close(self):
        try:
            self.call("DELETE", "")
        except (WebDriverError, OSError):
            pass
        # A next start before this application has ended would hand over to it and end.
        deadline = time.time() + 10
        while bus_name_owned() and time.time() < deadline:
            time.sleep(0.05)


def x_window(title):
    """(window id, width, height, x, y) of the top-level window with this title."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.search(r'(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
        if m and m.group(2) == title:
            return m.group(1), int(m.group(3)), int(m.group(4)), int(m.group(5)), int(m.group(6))
    return None


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
    w = int(re.search(r"Width: (\d+)", out).group(1))
    h = int(re.search(r"Height: (\d+)", out).group(1))
    return w, h


def secret(action, *extra):
    return subprocess.run(["secret-tool", action, "service", SERVICE, "account", ACCOUNT, *extra],
                          capture_output=True, text=True)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def save_screenshot(s, name):
    os.makedirs(SHOTS, exist_ok=True)
    png = s.screenshot()
    path = os.path.join(SHOTS, name)
    with open(path, "wb") as f:
        f.write(png)
    return path
