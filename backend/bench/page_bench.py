#!/usr/bin/env python3
"""The page's cost during an installation, measured in the real window (run by page.sh, which
provides Xvfb, the keyring, a test root and a development server with 256 MiB packages).

Prints "key: value" lines (CPU figures are medians of 3 windows of 3 s, the screens taken in turn):
  idle_cpu_ms_per_s                 baseline: the web process's CPU time per second, signed in, no task,
                                    on My Products
  poll_cpu_ms_per_s_products        the same while a 256 MiB download runs, on My Products
  poll_cpu_ms_per_s_downloads       the same on Downloads (line, speed, time left, bars)
  poll_cpu_ms_per_s                 the larger of the two
  poll_cpu_*_still_ms_per_s         the same two with the spinner hidden and CSS animations and
                                    transitions switched off, which tells the cost of polling and
                                    re-rendering (with the bars' easing steps) from the spinner's
  install_to_queued_ms              median of 20 presses of Install until the card shows "Queued"
  install_to_queued_max_ms          the slowest of them
  load_1m_before / load_1m_after    the machine's load average around the run
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "shell", "e2e"))
os.environ.setdefault("ORVANE_E2E_SERVER", os.environ.get("ORVANE_BENCH_SERVER", ""))

from harness import APP, Driver, Session  # noqa: E402
from page_ui import DEMO, control, go, main_text, press, sign_in, wait_text  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
WINDOW_S = 3.0
ROUNDS = 3
PRESSES = 20
STILL = """
    const style = document.createElement('style');
    style.id = 'bench-still';
    style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }' +
                        ' svg[class*="loader"] { display: none !important; }';
    document.head.appendChild(style);
"""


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


def web_process(driver):
    """The WebKit web process of the application that this driver started."""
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
    return found[0]


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICK  # utime + stime


def cpu_per_second(pid):
    """CPU milliseconds per wall second over a quiet window: no WebDriver call meanwhile."""
    start_cpu, start = cpu_ms(pid), time.monotonic()
    time.sleep(WINDOW_S)
    return (cpu_ms(pid) - start_cpu) / (time.monotonic() - start)


def downloading(s):
    tasks = s.invoke("installer_tasks")["value"]
    return any(t["status"] == "downloading" for t in tasks)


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


def main():
    print(f"load_1m_before: {load_1m()}", flush=True)
    control("reset")
    driver = Driver()
    try:
        s = Session(driver)
        sign_in(s, *DEMO)
        go(s, "/products", "My Products")
        wait_text(s, r"Not installed", "Brivel not installed")
        web = web_process(driver)
        time.sleep(1.0)
        idle = statistics.median(cpu_per_second(web) for _ in range(ROUNDS))

        # Long enough for every window: 256 MiB at 4 MiB/s is about 64 s.
        control("download-speed", {"bytesPerSecond": 4 * 1024 * 1024})
        press(s, "Install")
        wait_text(s, r"Downloading \d+%", "the download under way")
        screens = [("products", "/products", "My Products"), ("downloads", "/downloads", "Downloads")]
        cpu = {}
        for _ in range(ROUNDS):
            for name, path, title in screens:
                for still in (False, True):
                    go(s, path, title)
                    if still:
                        s.script(STILL)
                    time.sleep(0.7)  # past the screen change
                    cpu.setdefault((name, still), []).append(cpu_per_second(web))
                    if still:
                        s.script("document.getElementById('bench-still').remove();")
            if not downloading(s):
                raise SystemExit("page bench: the download ended before the measurement did")
        cpu = {key: statistics.median(values) for key, values in cpu.items()}
        go(s, "/products", "My Products")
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
        s.close()
    finally:
        driver.close()
        try:
            control("reset")
        except OSError:
            pass

    print(f"idle_cpu_ms_per_s: {idle:.1f}")
    for name in ("products", "downloads"):
        print(f"poll_cpu_ms_per_s_{name}: {cpu[(name, False)]:.1f}")
        print(f"poll_cpu_{name}_still_ms_per_s: {cpu[(name, True)]:.1f}")
    print(f"poll_cpu_ms_per_s: {max(cpu[('products', False)], cpu[('downloads', False)]):.1f}")
    print(f"install_to_queued_runs_ms: {' '.join(f'{t:.0f}' for t in times)}")
    print(f"install_to_queued_ms: {statistics.median(times):.1f}")
    print(f"install_to_queued_max_ms: {max(times):.1f}")
    print(f"load_1m_after: {load_1m()}")


if __name__ == "__main__":
    main()
