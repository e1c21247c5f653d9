"""The window, the bridge's refusals, the security policy, navigation and the stored session."""
import os
import re
import subprocess
import tempfile
import time

from harness import (ACCOUNT, APP, ORIGIN, SERVICE, Session, app_log, critical_lines, expect, screen_size, secret,
                     x_window)

TITLE = "Orvane Hub (Staging)"


def stacking():
    """Titles of the top-level windows, the one in front first."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r'^\s+0x[0-9a-f]+ "(.*)":', out, re.M)]


def main_windows():
    return sum(1 for line in subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
               .stdout.splitlines() if f'"{TITLE}"' in line)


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


def test_second_start_brings_the_first_forward(s):
    """A second start of the program shows the running window in front and ends with 0."""
    cover = subprocess.Popen(["xmessage", "-geometry", "1920x1080+0+0", "a window in front"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        s.wait_for(lambda: stacking()[:1] == ["xmessage"], "another window in front")
        with app_log("second-start") as log:
            second = subprocess.run([APP], stdout=subprocess.DEVNULL, stderr=log, timeout=30)
        expect(second.returncode == 0, f"the second start ended with {second.returncode}")
        s.wait_for(lambda: stacking()[:1] == [TITLE], f"the window in front (stacking: {stacking()[:3]})")
        expect(main_windows() == 1, "a second main window opened")
        expect(s.invoke("app_info")["ok"], "the first window no longer answers")
    finally:
        cover.terminate()
        cover.wait(5)


def test_runs_without_a_session_bus(s):
    """Without a session bus there is no check for a running copy: the program still opens."""
    with tempfile.TemporaryDirectory(prefix="orvane-nobus-") as home:
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=f"unix:path={home}/no-bus", HOME=home,
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))
        with app_log("no-bus") as log:
            alone = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=log)
        try:
            s.wait_for(lambda: main_windows() == 2, "the window of the copy without a session bus", 30)
            expect(alone.poll() is None, f"it ended with {alone.returncode}")
        finally:
            alone.terminate()
            alone.wait(10)
        s.wait_for(lambda: main_windows() == 1, "its window to close")


def test_sign_in_removed_beside_another_program(s):
    """The stored sign-in removed while other programs remove it too: it is gone, the removal
    succeeds, and the keyring library reports nothing twice (a GLib critical in the log)."""
    attrs = ["service", SERVICE, "account", ACCOUNT]
    for _ in range(15):
        stored = subprocess.run(["secret-tool", "store", "--label=race", *attrs], input="ovrt_" + "Race1" * 6,
                                capture_output=True, text=True, timeout=10)
        expect(stored.returncode == 0, f"secret-tool store: {stored.stderr}")
        others = [subprocess.Popen(["secret-tool", "clear", *attrs], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL) for _ in range(2)]
        answer = s.invoke("session_clear")
        for other in others:
            other.wait(10)
        expect(answer == {"ok": True, "value": None}, f"session_clear: {answer}")
        expect(secret("lookup").returncode != 0, "the credential is still stored")
    expect(critical_lines() == [], f"critical warnings: {critical_lines()[:3]}")


# Run in order in one shared application run.
WINDOW_TESTS = [test_window, test_app_info, test_rejections, test_policy, test_server_reachable, test_navigation,
                test_second_start_brings_the_first_forward, test_runs_without_a_session_bus,
                test_sign_in_removed_beside_another_program]
# Each starts application runs of its own from the driver.
DRIVER_TESTS = [test_session_persistence]
