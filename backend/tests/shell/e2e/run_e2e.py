#!/usr/bin/env python3
"""End-to-end tests of the real executable, driven through WebKitWebDriver.

Run by scripts/e2e inside a private D-Bus session with an unlocked keyring, a temporary HOME
and an X server (Xvfb). Prints one line per test and a final "N passed, N failed" line.
Standard library only.
"""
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
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


class Session:
    """One run of the application under automation."""

    def __init__(self, driver):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": APP, "args": []}}}}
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


# --- tests -------------------------------------------------------------------------------

def test_window(s):
    win = x_window("Orvane Hub (Staging)")
    expect(win is not None, "no window titled 'Orvane Hub (Staging)'")
    wid, width, height, x, y = win
    expect((width, height) == (1180, 760), f"window is {width}x{height}, not 1180x760")
    sw, sh = screen_size()
    expect(abs(x - (sw - width) // 2) <= 1 and abs(y - (sh - height) // 2) <= 1, f"window at {x},{y} is not centred")
    hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    expect("minimum size: 900 by 600" in hints, f"minimum size hint missing: {hints!r}")
    expect("maximum size" not in hints, "the window has a maximum size")
    icon = subprocess.run(["xprop", "-id", wid, "-notype", "_NET_WM_ICON"], capture_output=True, text=True).stdout
    expect("_NET_WM_ICON = " in icon, "the window has no icon")
    # Resizing below the minimum stops at the minimum.
    rect = s.call("POST", "/window/rect", {"width": 500, "height": 400})
    expect(rect["width"] >= 900 and rect["height"] >= 600, f"resized below the minimum: {rect}")
    rect = s.call("POST", "/window/rect", {"width": 1180, "height": 760})
    expect((rect["width"], rect["height"]) == (1180, 760), f"could not resize back: {rect}")
    expect(len([1 for line in subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
                .stdout.splitlines() if '"Orvane Hub (Staging)"' in line]) == 1, "more than one main window")


def test_app_info(s):
    answer = s.invoke("app_info")
    expect(answer["ok"], f"app_info rejected: {answer}")
    info = answer["value"]
    # The member order as the page sees it (the driver's own serialisation may reorder).
    keys = s.call("POST", "/execute/async", {"script": """
        const done = arguments[0];
        window.__ORVANE__.invoke('app_info').then((v) => done(Object.keys(v)), (e) => done(String(e)));
    """, "args": []})
    expect(keys == ["name", "version", "os", "arch", "debug", "downloadDir"], f"members: {keys}")
    expect(info["name"] == "Orvane Hub Staging" and info["version"] == "0.1.0", f"name/version: {info}")
    # os and arch name the platform the program is built for.
    expect(info["os"] == "linux" and info["arch"] == "x86_64" and isinstance(info["debug"], bool), f"platform: {info}")
    expect(isinstance(info["downloadDir"], str) and
           info["downloadDir"].endswith(os.path.join("Orvane Audio Labs", "Hub", "Downloads")),
           f"downloadDir: {info['downloadDir']}")


def test_rejections(s):
    cases = [
        # (command, arguments, rejection text)
        ("installer_strat", None, "command installer_strat not found"),
        ("App_info", None, "command App_info not found"),
        (" app_info", None, "command  app_info not found"),
        ("shell:window|close", None, "command shell:window|close not allowed"),
        ("shell:window|set_size", {"width": 10}, "command shell:window|set_size not allowed"),
    ]
    for cmd, args, text in cases:
        answer = s.invoke(cmd, args)
        expect(answer == {"ok": False, "error": text, "type": "string"}, f"{cmd!r}: {answer}")
    answer = s.invoke("installer_cancel", {"taskId": 5})
    expect(not answer["ok"] and answer["type"] == "string" and "taskId" in answer["error"]
           and "installer_cancel" in answer["error"], f"argument error: {answer}")
    answer = s.invoke("installer_cancel", {"taskId": "dl_unknown"})
    expect(answer == {"ok": True, "value": None}, f"cancel of an unknown task: {answer}")
    answer = s.invoke("installer_tasks")
    expect(answer == {"ok": True, "value": []}, f"installer_tasks: {answer}")
    # The window survives a refused built-in command.
    expect(x_window("Orvane Hub (Staging)") is not None, "the window closed")


def test_policy(s):
    result = s.call("POST", "/execute/async", {"script": """
        const done = arguments[0];
        const violations = [];
        document.addEventListener('securitypolicyviolation',
            (e) => violations.push([e.violatedDirective || e.effectiveDirective, e.blockedURI]));
        const el = document.createElement('script');
        el.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(el);
        const img = new Image();
        img.src = 'https://third-host.invalid/art.jpg';
        document.body.appendChild(img);
        const data = new Image();
        const dataLoaded = new Promise((r) => { data.onload = () => r(true); data.onerror = () => r(false); });
        data.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
        const fetched = fetch('https://third-host.invalid/api').then(() => 'loaded', (e) => 'refused');
        const styled = document.createElement('div');
        styled.setAttribute('style', 'width: 37px');
        document.body.appendChild(styled);
        Promise.all([fetched, dataLoaded]).then(([f, d]) => setTimeout(() => done({
            inlineRan: window.__inlineRan === true, fetch: f, dataImage: d,
            styleWidth: styled.getBoundingClientRect().width, violations }), 300));
    """, "args": []})
    expect(result["inlineRan"] is False, "an inline script ran")
    expect(result["fetch"] == "refused", "a request to a third host went out")
    directives = {d.split(" ")[0].replace("-elem", "") for d, _ in result["violations"]}
    expect({"script-src", "connect-src", "img-src"} <= directives, f"violations: {result['violations']}")
    expect(all("third-host.invalid" in uri for d, uri in result["violations"] if not d.startswith("script")),
           f"blocked addresses: {result['violations']}")
    expect(result["styleWidth"] == 37, "an inline style attribute was refused")


def test_server_reachable(s):
    """The page reaches the maker's server: TLS trusted, CORS granted, allowed by the policy."""
    origin = os.environ.get("ORVANE_E2E_SERVER")
    if not origin:
        return "skipped: no development server"
    result = s.call("POST", "/execute/async", {"script": """
        const [origin, done] = arguments;
        fetch(origin + '/api/v1/products').then((r) => done('status ' + r.status), (e) => done('refused: ' + e));
    """, "args": [origin]})
    expect(result.startswith("status "), f"request to {origin}: {result}")
    return None


def test_navigation(s):
    start = s.url()
    expect(start.startswith(ORIGIN + "/"), f"the page is at {start}")
    for target in ["https://example.com/", "file:///etc/passwd", "data:text/html,<p>x</p>",
                   "http://orvane.localhost.evil.test/", "about:blank"]:
        s.script("window.location.href = arguments[0];", target)
        time.sleep(0.4)
        now = s.url()
        expect(now == start, f"navigated to {target!r}: now at {now}")
    opened = s.script("return window.open('https://example.com/') === null;")
    expect(opened, "window.open gave a window")
    # Another page of our own origin is allowed and keeps the bridge.
    s.script("window.location.href = arguments[0];", ORIGIN + "/products")
    s.wait_for(lambda: s.url() == ORIGIN + "/products", "navigation inside the application")
    s.wait_for(lambda: s.script("return !!window.__ORVANE__ && document.readyState === 'complete'"), "bridge")
    expect(s.invoke("app_info")["ok"], "app_info after an own navigation")


def test_session_persistence(driver):
    s = Session(driver)
    try:
        probe = s.invoke("session_load")
        if not probe["ok"] and "not found" in str(probe.get("error")):
            return "skipped: session commands are not built yet"
        expect(probe == {"ok": True, "value": None}, f"fresh session_load: {probe}")
        token = "ovrt_" + "A1b2C3" * 5
        expect(s.invoke("session_save", {"refreshToken": "bad token"}) ==
               {"ok": False, "error": "invalid_input", "type": "string"}, "a malformed token was saved")
        expect(s.invoke("session_save", {"refreshToken": token}) == {"ok": True, "value": None}, "session_save")
        found = secret("lookup")
        expect(found.returncode == 0 and found.stdout.strip() == token, f"secret-tool lookup: {found.stdout!r}")
        s.script("localStorage.setItem('orvane-e2e', 'kept');")
    finally:
        s.close()
    time.sleep(0.5)
    s = Session(driver)
    try:
        expect(s.invoke("session_load") == {"ok": True, "value": token}, "token not loaded after a restart")
        expect(s.script("return localStorage.getItem('orvane-e2e');") == "kept", "local storage lost on restart")
        expect(s.invoke("session_clear") == {"ok": True, "value": None}, "session_clear")
        expect(secret("lookup").returncode != 0, "the credential is still stored")
        expect(s.invoke("session_load") == {"ok": True, "value": None}, "session_load after clear")
    finally:
        s.close()
    return None


def save_screenshot(s, name):
    os.makedirs(SHOTS, exist_ok=True)
    png = base64.b64decode(s.call("GET", "/screenshot"))
    path = os.path.join(SHOTS, name)
    with open(path, "wb") as f:
        f.write(png)
    return path


def main():
    passed = failed = 0
    results = []

    def record(name, outcome):
        nonlocal passed, failed
        if outcome is None or str(outcome).startswith("skipped"):
            passed += outcome is None
            results.append((name, "ok" if outcome is None else outcome))
        else:
            failed += 1
            results.append((name, f"FAILED: {outcome}"))
        print(f"{name}: {results[-1][1]}", flush=True)

    driver = Driver()
    try:
        try:
            s = Session(driver)
        except Exception as e:  # noqa: BLE001 - the whole run depends on it
            record("start", repr(e))
            s = None
        if s is not None:
            try:
                for test in (test_window, test_app_info, test_rejections, test_policy, test_server_reachable,
                             test_navigation):
                    try:
                        record(test.__name__, test(s))
                    except Exception as e:  # noqa: BLE001 - report and go on
                        record(test.__name__, str(e))
                try:
                    print(f"screenshot: {save_screenshot(s, 'window.png')}", flush=True)
                except Exception as e:  # noqa: BLE001
                    print(f"screenshot: not saved ({e})", flush=True)
            finally:
                s.close()
        try:
            record("test_session_persistence", test_session_persistence(driver))
        except Exception as e:  # noqa: BLE001
            record("test_session_persistence", str(e))
    finally:
        driver.close()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
