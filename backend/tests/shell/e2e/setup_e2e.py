"""A setup-program package through the real window: the development server serves the setup-program
form of Brivel (the back end's test setup program), the page's commands install it (the task shows
the setup program's window in charge while it runs), list it from its Uninstall entry and remove it.
The application runs with every system folder below a temporary test root."""
import json
import os
import shutil
import ssl
import stat
import tempfile
import time
import urllib.error
import urllib.request

from harness import APP, BUILD, Session, expect

FIXTURE = os.path.join(BUILD, "orvane-setup-fixture")
CA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "devserver", ".data", "ca.pem")
DEMO = {"email": "demo@orvane.test", "password": "Orvane-Demo-2024!"}


def server_call(origin, path, body, token=None):
    headers = {"Content-Type": "application/json", "Accept": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    req = urllib.request.Request(origin + path, data=json.dumps(body).encode(), method="POST", headers=headers)
    with urllib.request.urlopen(req, context=ssl.create_default_context(cafile=CA), timeout=30) as resp:
        return json.loads(resp.read())


class WrappedSession(Session):
    """An application run whose process gets extra environment (through a wrapper script)."""

    def __init__(self, driver, binary):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        self.id = driver.request("POST", "/session", caps)["sessionId"]
        self.wait_for(lambda: self.script("return !!(window.__ORVANE__ && document.readyState === 'complete')"),
                      "the page and its bridge")


def wait_task(s, ready, what, timeout=60):
    seen = []

    def check():
        tasks = s.invoke("installer_tasks")["value"]
        seen[:] = tasks
        return tasks and ready(tasks[0])

    try:
        s.wait_for(check, what, timeout)
    except AssertionError as e:
        raise AssertionError(f"{e}; last tasks {seen}") from None
    return seen[0]


def test_setup_program_install_and_uninstall(driver):
    origin = os.environ.get("ORVANE_E2E_SERVER")
    if not origin:
        return "skipped: no development server"
    if os.geteuid() != 0:
        return "skipped: the helper needs an elevation prompt without root"
    if not os.path.exists(FIXTURE):
        return "skipped: the test setup program is not built"
    try:
        server_call(origin, "/__test/package-form", {"form": "installer"})
    except urllib.error.HTTPError as e:
        return f"the server refused the setup-program form: {e.read().decode(errors='replace')}"
    work = tempfile.mkdtemp(prefix="orvane-setup-e2e-")
    s = None
    try:
        token = server_call(origin, "/api/v1/auth/login", DEMO)["tokens"]["accessToken"]
        auth = server_call(origin, "/api/v1/downloads/authorize",
                           {"productId": "brivel", "version": "1.2.0", "platform": "windows"}, token)
        root = os.path.join(work, "root")
        os.makedirs(root)
        # The setup program starts with a clean environment: it finds the test root, and its
        # settings, by this file above it. It holds its window for a moment, so the task can be
        # seen installing.
        with open(os.path.join(root, "orvane-fixture.env"), "w") as f:
            f.write("ORVANE_FIXTURE_SETUP=delay=2500\n")
        wrapper = os.path.join(work, "orvane-hub")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nexport ORVANE_TEST_ROOT="{root}"\nexec "{APP}" "$@"\n')
        os.chmod(wrapper, stat.S_IRWXU)
        s = WrappedSession(driver, wrapper)

        started = s.invoke("installer_start", {"productId": "brivel", "productName": "Brivel",
                                               "expectedVersion": "1.2.0", "url": auth["url"],
                                               "manifest": auth["manifest"]})
        expect(started["ok"], f"installer_start: {started}")
        expect(started["value"]["installerWindow"] is True, f"the task of a setup program: {started['value']}")
        during = wait_task(s, lambda t: t["status"] == "installing", "the setup program running")
        expect(during["installerWindow"] is True and during["installProgress"] == 0.2, f"while it runs: {during}")
        done = wait_task(s, lambda t: t["status"] not in ("queued", "downloading", "verifying", "installing"),
                         "the setup program's end")
        expect(done["status"] == "completed", f"the finished task: {done}")

        listed = s.invoke("installer_list")["value"]
        expect(len(listed) == 1 and listed[0]["version"] == "1.2.0", f"installer_list: {listed}")
        expect(listed[0]["locations"][-1].endswith("/Brivel.exe"), f"the program file is listed: {listed}")
        expect(not os.path.exists(os.path.join(root, "ProgramFiles", "Orvane Audio Labs")),
               "the setup program's working folder is gone")

        removed = s.invoke("installer_uninstall", {"productId": "brivel"})
        expect(removed["ok"], f"installer_uninstall: {removed}")
        expect(s.invoke("installer_list")["value"] == [], "listed after the uninstall")
        expect(not os.path.exists(os.path.join(root, "ProgramFilesCommon", "VST3", "Brivel.vst3")),
               "the bundle folder after the uninstall")
        return None
    finally:
        if s is not None:
            s.close()
        server_call(origin, "/__test/package-form", {"form": "vst3"})
        shutil.rmtree(work, ignore_errors=True)


DRIVER_TESTS = [test_setup_program_install_and_uninstall]
