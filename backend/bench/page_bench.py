#!/usr/bin/env python3
"""The page's cost during an installation, measured in the real window (run by page.sh, which
provides Xvfb, the keyring, a test root and a development server with 256 MiB packages).

CPU time is the web process's, summed over its threads from /proc/<pid>/task/<tid>/schedstat
(nanoseconds on the CPU), per second of a quiet window: no WebDriver call meanwhile. A window
starts only after its page has run for 30 s, past the script engine's warm-up. Each round measures,
in the same window and run, both screens and the floor page of test builds
(backend/bench/page_floor): the 300 ms poll, one number, a stepped bar and a stepped spinner on one
timer, the least a screen that follows a task must draw. Every window runs while a 256 MiB download
runs at 4 MiB/s, restarted from its start before each page.

Prints "key: value" lines:
  poll_cpu_ms_per_s_products        web-process CPU ms per second on My Products (median of rounds)
  poll_cpu_ms_per_s_downloads       the same on Downloads
  poll_cpu_ms_per_s                 the larger of the two
  floor_cpu_ms_per_s                the same for the floor page
  page_floor_ratio_products         the screen over the floor of its own round (median of rounds)
  page_floor_ratio_downloads
  ..._runs / ..._spread             every round's figure, and the smallest and largest
  draw_tasks_per_s_*                tasks per second that changed the page (each one drawn frame),
                                    counted by a mutation observer in the same windows
  app_cpu_ms_per_s_*                the application's own process in the same windows, for the
                                    record: the commands, drawing to the display, and the download
                                    itself (the same in every window)
  idle_cpu_ms_per_s                 signed in on My Products, no task, no polling
  install_to_queued_ms              median of 20 presses of Install until the card shows "Queued"
  install_to_queued_max_ms          the slowest of them
  load_1m_before / load_1m_after    the machine's load average around the run
"""
import glob
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "shell", "e2e"))
os.environ.setdefault("ORVANE_E2E_SERVER", os.environ.get("ORVANE_BENCH_SERVER", ""))

from harness import APP, ORIGIN, Driver, Session  # noqa: E402
from page_ui import DEMO, control, go, main_text, press, sign_in, wait_text  # noqa: E402

WINDOW_S = float(os.environ.get("ORVANE_BENCH_WINDOW_S", "5"))
WARM_S = float(os.environ.get("ORVANE_BENCH_WARM_S", "30"))
ROUNDS = int(os.environ.get("ORVANE_BENCH_ROUNDS", "3"))
PRESSES = 20
SPEED = 4 * 1024 * 1024
APP_URL = f"{ORIGIN}/index.html#/products"
FLOOR_URL = f"{ORIGIN}/backend/bench/page_floor/"
SCREENS = [("products", "/products", "My Products"), ("downloads", "/downloads", "Downloads")]


def load_1m():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def processes():
    """{pid: (ppid, comm)} of every process."""
    out = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    text = f.read()
                comm = text[text.index("(") + 1:text.rindex(")")]
                out[int(entry)] = (int(text.rsplit(")", 1)[1].split()[1]), comm)
            except (OSError, ValueError, IndexError):
                pass
    return out


def app_and_web_process(driver):
    """The application that this driver started, and its WebKit web process."""
    procs = processes()
    apps = [p for p, (ppid, _) in procs.items() if ppid == driver.proc.pid and os.path.realpath(f"/proc/{p}/exe") == APP]
    if len(apps) != 1:
        raise SystemExit(f"page bench: expected one application under WebKitWebDriver, found {apps}")
    todo, found = [apps[0]], []
    while todo:
        p = todo.pop()
        for child, (ppid, comm) in procs.items():
            if ppid == p:
                todo.append(child)
                if comm.startswith("WebKitWebProces"):
                    found.append(child)
    if len(found) != 1:
        raise SystemExit(f"page bench: expected one web process, found {found}")
    return apps[0], found[0]


def on_cpu_ns(pid):
    """{thread id: nanoseconds on the CPU} of every thread of the process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # the thread ended meanwhile
    return out


def cpu_per_second(pids):
    """CPU milliseconds per wall second of each process over one quiet window. A thread that
    starts within the window counts from zero."""
    start = [on_cpu_ns(p) for p in pids]
    began = time.monotonic()
    time.sleep(WINDOW_S)
    end = [on_cpu_ns(p) for p in pids]
    elapsed = time.monotonic() - began
    return [sum(ns - before.get(tid, 0) for tid, ns in after.items()) / 1e6 / elapsed
            for before, after in zip(start, end)]


# Counts the tasks that change the page (DOM, text, attributes or inline style), each of which
# costs one drawn frame: the screens must not draw more often than the floor does.
COUNT_CHANGES = """
    if (window.__benchChanges) window.__benchChanges.observer.disconnect();
    const changes = { tasks: 0, observer: new MutationObserver(() => { changes.tasks += 1; }) };
    changes.observer.observe(document.documentElement,
                             { subtree: true, childList: true, characterData: true, attributes: true });
    window.__benchChanges = changes;
"""


def measure(s, driver):
    """(web process, application process) CPU ms per second, and page-changing tasks per second,
    over one window."""
    app, page = app_and_web_process(driver)
    s.script(COUNT_CHANGES)
    began = time.monotonic()
    w, u = cpu_per_second([page, app])
    changes = s.script("const c = window.__benchChanges; c.observer.disconnect(); return c.tasks;")
    return w, u, changes / (time.monotonic() - began)


def downloading(s):
    tasks = s.invoke("installer_tasks")["value"]
    return any(t["status"] == "downloading" for t in tasks)


def restart_download(s, data):
    """A fresh 256 MiB download from the start: the running one cancelled and its part file gone,
    so the new task does not resume it."""
    go(s, "/products", "My Products")
    if "Not installed" not in main_text(s):
        press(s, "Cancel")
        wait_text(s, r"Not installed", "the cancelled download")
    for part in glob.glob(os.path.join(data, "Orvane Audio Labs", "Hub", "Downloads", "*.part")):
        os.remove(part)
    press(s, "Install")
    wait_text(s, r"Downloading \d+%", "the download under way", timeout=30)


def open_page(s, url, ready):
    s.call("POST", "/url", {"url": url})
    s.wait_for(lambda: s.script(ready), url, 30)


PRESS_INSTALL = """
    const done = arguments[0];
    const main = document.querySelector('main');
    const install = [...main.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Install');
    if (!install) { done(-1); return; }
    const shown = () => main.innerText.includes('Queued');
    const began = performance.now();
    const observer = new MutationObserver(() => {
      if (!shown()) return;
      observer.disconnect();
      // Shown means painted: the frame after the change.
      requestAnimationFrame(() => done(performance.now() - began));
    });
    observer.observe(main, { subtree: true, childList: true, characterData: true });
    install.click();
"""


def spread(values):
    return f"{min(values):.2f}-{max(values):.2f}"


def main():
    print(f"load_1m_before: {load_1m()}", flush=True)
    data = os.environ["XDG_DATA_HOME"]
    control("reset")
    control("download-speed", {"bytesPerSecond": SPEED})
    driver = Driver()
    web = {}  # (page kind) -> per-round figures
    ui = {}
    draws = {}
    try:
        s = Session(driver)
        sign_in(s, *DEMO)
        go(s, "/products", "My Products")
        wait_text(s, r"Not installed", "Brivel not installed")
        for n in range(ROUNDS):
            if n > 0:
                open_page(s, APP_URL, "return !!document.querySelector(\"aside a[href='#/products']\")")
            restart_download(s, data)
            # Both screens run through the warm-up, so each window starts warm.
            warm_until = time.monotonic() + WARM_S
            while time.monotonic() < warm_until:
                for _, path, title in SCREENS:
                    go(s, path, title)
                    time.sleep(min(5.0, max(0.0, warm_until - time.monotonic())))
            for name, path, title in (SCREENS if n % 2 == 0 else SCREENS[::-1]):
                go(s, path, title)
                time.sleep(1.0)  # past the screen change
                w, u, c = measure(s, driver)
                web.setdefault(name, []).append(w)
                ui.setdefault(name, []).append(u)
                draws.setdefault(name, []).append(c)
            if not downloading(s):
                raise SystemExit("page bench: the download ended before the screens' windows did")

            restart_download(s, data)
            open_page(s, FLOOR_URL, "return !!document.getElementById('fill') && !!window.__ORVANE__")
            time.sleep(WARM_S)
            w, u, c = measure(s, driver)
            web.setdefault("floor", []).append(w)
            ui.setdefault("floor", []).append(u)
            draws.setdefault("floor", []).append(c)
            if not downloading(s):
                raise SystemExit("page bench: the download ended before the floor's window did")
            print(f"round {n + 1}: " + " ".join(f"{k} {v[-1]:.1f}" for k, v in web.items()), file=sys.stderr, flush=True)

        open_page(s, APP_URL, "return !!document.querySelector(\"aside a[href='#/products']\")")
        go(s, "/products", "My Products")
        wait_text(s, r"Downloading \d+%", "the download")
        press(s, "Cancel")
        wait_text(s, r"Not installed", "the cancelled download")

        times = []
        for _ in range(PRESSES):
            ms = s.call("POST", "/execute/async", {"script": PRESS_INSTALL, "args": []})
            if ms is None or ms < 0:
                raise SystemExit(f"page bench: pressing Install failed ({ms}): {main_text(s)!r}")
            times.append(ms)
            wait_text(s, r"Downloading \d+%|Queued", "the task")
            press(s, "Cancel")
            wait_text(s, r"Not installed", "the cancelled download")
        time.sleep(1.0)
        app, page = app_and_web_process(driver)
        idle = cpu_per_second([page])[0]
        s.close()
    finally:
        driver.close()
        try:
            control("reset")
        except OSError:
            pass

    median = {k: statistics.median(v) for k, v in web.items()}
    print(f"rounds: {ROUNDS}")
    print(f"window_s: {WINDOW_S:g}")
    for name in ("products", "downloads", "floor"):
        label = "floor_cpu_ms_per_s" if name == "floor" else f"poll_cpu_ms_per_s_{name}"
        print(f"{label}: {median[name]:.1f}")
        print(f"{label}_runs: {' '.join(f'{v:.1f}' for v in web[name])}")
    print(f"poll_cpu_ms_per_s: {max(median['products'], median['downloads']):.1f}")
    for name in ("products", "downloads"):
        ratios = [a / f for a, f in zip(web[name], web["floor"])]
        print(f"page_floor_ratio_{name}: {statistics.median(ratios):.2f}")
        print(f"page_floor_ratio_{name}_spread: {spread(ratios)}")
    for name in ("products", "downloads", "floor"):
        print(f"app_cpu_ms_per_s_{name}: {statistics.median(ui[name]):.1f}")
    for name in ("products", "downloads", "floor"):
        print(f"draw_tasks_per_s_{name}: {statistics.median(draws[name]):.1f}")
    print(f"idle_cpu_ms_per_s: {idle:.1f}")
    print(f"install_to_queued_runs_ms: {' '.join(f'{t:.0f}' for t in times)}")
    print(f"install_to_queued_ms: {statistics.median(times):.1f}")
    print(f"install_to_queued_max_ms: {max(times):.1f}")
    print(f"load_1m_after: {load_1m()}")


if __name__ == "__main__":
    main()
