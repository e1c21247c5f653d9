#!/usr/bin/env python3
"""A newcomer's commands: scripts/run with the server's port taken by a stranger, a repeat run
with nothing changed, and a build that cannot build the page.

Usage: first_run_test.py BUILD_DIR (a build that scripts/test has just brought up to date, for
ORVANE_SERVER_ORIGIN as scripts/server-origin prints it). Standard library only.
"""
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(ROOT, "build")


def headless_env(**extra):
    env = dict(os.environ, ORVANE_BUILD_DIR=BUILD, ORVANE_SCREENSHOT_DELAY="2")
    env.pop("DISPLAY", None)
    env.pop("ORVANE_KEEP_RUNNING", None)
    env.update(extra)
    return env


def run_script(env, timeout):
    started = time.monotonic()
    done = subprocess.run([os.path.join(ROOT, "scripts", "run")], cwd=ROOT, env=env, capture_output=True,
                          text=True, timeout=timeout)
    return done, time.monotonic() - started


class Listener:
    """Something that is not this checkout's development server, on a free port of its own."""

    def __init__(self, kind, workdir):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.kind = kind
        self.context = None
        if kind == "https":
            key, cert = os.path.join(workdir, "key.pem"), os.path.join(workdir, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=localhost"],
                           check=True, capture_output=True)
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(cert, key)
        self.conns = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            try:
                if self.kind == "https":
                    conn = self.context.wrap_socket(conn, server_side=True)
                    conn.recv(4096)
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                elif self.kind == "http":
                    conn.recv(4096)
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                # "silent": accepts and never answers
            except (OSError, ssl.SSLError):
                pass

    def close(self):
        self.sock.close()
        for conn in self.conns:
            conn.close()


class ForeignListener(unittest.TestCase):
    def test_run_stops_at_once_naming_the_port(self):
        for kind in ("https", "http", "silent"):
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as work:
                listener = Listener(kind, work)
                build = os.path.join(work, "build")
                try:
                    done, took = run_script(headless_env(ORVANE_BUILD_DIR=build,
                                                         ORVANE_SERVER_ORIGIN=f"https://localhost:{listener.port}"),
                                            timeout=30)
                finally:
                    listener.close()
                self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertLess(took, 5, f"took {took:.1f} s")
                self.assertIn(f"port {listener.port}", done.stderr)
                self.assertIn("ORVANE_SERVER_ORIGIN=", done.stderr)  # says what to do
                # Stopped before building anything or starting a server.
                self.assertFalse(os.path.exists(build), os.listdir(work))


def origin_port():
    origin = subprocess.run([os.path.join(ROOT, "scripts", "server-origin")], capture_output=True, text=True,
                            check=True).stdout.strip()
    return origin, int(origin.rsplit(":", 1)[1]) if origin.count(":") == 2 else 443


def app_environments(display=None):
    """The environments of this build's applications running on the display (any display: None)."""
    exe = os.path.realpath(os.path.join(BUILD, "orvane-hub"))
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != exe:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(item.split("=", 1) for item in f.read().decode(errors="replace").split("\0") if "=" in item)
        except OSError:
            continue
        if display is None or env.get("DISPLAY") == display:
            found.append(env)
    return found


def app_environment(display):
    """The environment of this build's application running on the display."""
    return next(iter(app_environments(display)), None)


class RepeatRun(unittest.TestCase):
    def test_unchanged_run_reaches_the_window_without_building(self):
        page = os.path.join(BUILD, "page", "index.html")
        if not os.path.exists(page):
            self.skipTest("the build has no page of its own")
        origin, port = origin_port()
        first, _ = run_script(headless_env(), timeout=900)
        if first.returncode != 0 and f"port {port} is held by another program" in first.stderr:
            self.skipTest(f"{origin} is held by another program on this machine")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        built_at = os.stat(page).st_mtime_ns
        app_at = os.stat(os.path.join(BUILD, "orvane-hub")).st_mtime_ns

        # The second run is kept running, as a user reaching the window from outside would.
        started, display = time.monotonic(), None
        run = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], cwd=ROOT,
                               env=headless_env(ORVANE_KEEP_RUNNING="1"), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        try:
            lines = []
            while not any(l.startswith("screenshot: ") for l in lines):
                line = run.stdout.readline()
                if not line:
                    self.fail(f"ended early: {''.join(lines)}{run.stderr.read()}")
                lines.append(line.rstrip("\n"))
            took = time.monotonic() - started
            self.assertLess(took, 30, f"took {took:.1f} s")
            self.assertEqual(os.stat(page).st_mtime_ns, built_at, "the page was built again")
            self.assertEqual(os.stat(os.path.join(BUILD, "orvane-hub")).st_mtime_ns, app_at,
                             "the application was linked again")
            # Only what a user needs: where the server and the window are, and the screenshot.
            strays = [l for l in lines if not l.startswith(("== development server:", "== Orvane Hub", "screenshot: "))]
            self.assertEqual(strays, [], "\n".join(lines))

            # The window's session has an unlocked Secret Service of its own: storing a
            # credential answers at once instead of waiting on an unseen password prompt.
            display = next(l for l in lines if l.startswith("== Orvane Hub")).rsplit(" on ", 1)[1].rstrip(")")
            env = app_environment(display)
            self.assertIsNotNone(env, f"no application on {display}")
            bus = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=env.get("DBUS_SESSION_BUS_ADDRESS", ""))
            attrs = ["service", "orvane-run-test", "account", "probe"]
            stored = subprocess.run(["secret-tool", "store", "--label=probe", *attrs], input="kept", env=bus,
                                    capture_output=True, text=True, timeout=10)
            self.assertEqual(stored.returncode, 0, stored.stderr)
            found = subprocess.run(["secret-tool", "lookup", *attrs], env=bus, capture_output=True, text=True,
                                   timeout=10)
            self.assertEqual(found.stdout, "kept")
            subprocess.run(["secret-tool", "clear", *attrs], env=bus, capture_output=True, timeout=10)

            # A second run meanwhile starts nothing: it asks the running window to come to the
            # front, says so, and leaves this run's log and screenshot as they are.
            with open(os.path.join(BUILD, "app.log"), "rb") as f:
                log_before = f.read()
            shot_at = os.stat(os.path.join(BUILD, "screenshot.png")).st_mtime_ns
            second, took = run_script(headless_env(), timeout=120)
            self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
            self.assertIn(f"already runs from this checkout (display {display}", second.stdout)
            self.assertLess(took, 30, f"took {took:.1f} s")
            with open(os.path.join(BUILD, "app.log"), "rb") as f:
                self.assertTrue(f.read().startswith(log_before), "the running application's log was truncated")
            self.assertEqual(os.stat(os.path.join(BUILD, "screenshot.png")).st_mtime_ns, shot_at)
            self.assertEqual([e.get("DISPLAY") for e in app_environments()], [display], "a second application runs")
        finally:
            # TERM, as a Ctrl+C may be ignored by a shell that a background job started.
            run.send_signal(signal.SIGTERM)
            try:
                run.wait(15)
            except subprocess.TimeoutExpired:
                run.kill()
                run.wait()
            run.stdout.close()
            run.stderr.close()
        if display:
            deadline = time.monotonic() + 5
            while app_environment(display) is not None and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertIsNone(app_environment(display), "the application outlived the run")


class OneOrigin(unittest.TestCase):
    def test_the_page_is_built_for_the_builds_origin(self):
        # The build's setting wins over a different one in the environment, as the page and the
        # security policy must name the same server.
        origin = "https://orvane-origin-check.localhost:9"
        work = tempfile.mkdtemp(prefix="orvane-page-")
        self.addCleanup(shutil.rmtree, work, True)
        env = dict(os.environ, ORVANE_SERVER_ORIGIN="https://localhost:1")
        for step in (["cmake", "-S", os.path.join(ROOT, "backend"), "-B", work, "-G", "Ninja",
                      "-DORVANE_BUILD_TESTS=OFF", f"-DORVANE_SERVER_ORIGIN={origin}"],
                     ["cmake", "--build", work, "--target", "orvane_page"]):
            done = subprocess.run(step, env=env, capture_output=True, text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        assets = os.path.join(work, "page", "assets")
        script = ""
        for name in (f for f in os.listdir(assets) if f.endswith(".js")):
            with open(os.path.join(assets, name)) as f:
                script += f.read()
        self.assertIn(origin, script)
        self.assertNotIn("https://localhost:1", script)
        # The page benchmark's floor page comes only with the tests.
        self.assertFalse(os.path.exists(os.path.join(work, "page", "backend")))


class PageMissing(unittest.TestCase):
    """Without the page's build tool the build embeds the placeholder only in a development build,
    and says so."""

    def configure(self, ci, release):
        work = tempfile.mkdtemp(prefix="orvane-configure-")
        self.addCleanup(shutil.rmtree, work, True)
        env = dict(os.environ)
        env.pop("CI", None)
        if ci:
            env["CI"] = "1"
        # A release build names its own key and server (not the development ones).
        own = ["-DORVANE_MANIFEST_PUBLIC_KEY=" + "5a" * 32,
               "-DORVANE_SERVER_ORIGIN=https://api.orvane.example"] if release else []
        return subprocess.run(["cmake", "-S", os.path.join(ROOT, "backend"), "-B", work, "-G", "Ninja",
                               "-DORVANE_BUILD_TESTS=OFF", f"-DORVANE_RELEASE={'ON' if release else 'OFF'}",
                               "-DORVANE_VITE=/nonexistent/vite.js", *own],
                              env=env, capture_output=True, text=True, timeout=120)

    def test_release_and_ci_fail_development_warns(self):
        for ci, release, fails in [(True, False, True), (False, True, True), (False, False, False)]:
            with self.subTest(ci=ci, release=release):
                done = self.configure(ci, release)
                if fails:
                    self.assertNotEqual(done.returncode, 0, done.stdout)
                    self.assertIn("The page cannot be built", done.stderr)
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("PLACEHOLDER", done.stderr)
                    self.assertIn("shell-placeholder", done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
