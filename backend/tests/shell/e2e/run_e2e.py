#!/usr/bin/env python3
"""End-to-end tests of the real executable, driven through WebKitWebDriver.

Run by scripts/e2e inside a private D-Bus session with an unlocked keyring, a temporary HOME
and an X server (Xvfb). Every module "*_e2e.py" beside this file contributes WINDOW_TESTS (run
in order in one shared application run, given its Session) and DRIVER_TESTS (given the driver;
each starts its own runs). Prints one line per test and a final "N passed, N failed" line.
Standard library only.
"""
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Driver, Session, clear_logs, critical_lines, save_screenshot  # noqa: E402


def modules():
    here = os.path.dirname(os.path.abspath(__file__))
    names = sorted(f[:-3] for f in os.listdir(here) if f.endswith("_e2e.py"))
    only = os.environ.get("ORVANE_E2E_ONLY")  # one module's name, for a quicker local run
    return [importlib.import_module(n) for n in names if not only or n == only]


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

    def run(test, arg):
        try:
            record(test.__name__, test(arg))
        except Exception as e:  # noqa: BLE001 - report and go on
            record(test.__name__, str(e) or repr(e))

    mods = modules()
    clear_logs()
    driver = Driver()
    try:
        window_tests = [t for m in mods for t in getattr(m, "WINDOW_TESTS", [])]
        if window_tests:
            try:
                s = Session(driver)
            except Exception as e:  # noqa: BLE001 - the whole run depends on it
                record("start", repr(e))
                s = None
            if s is not None:
                try:
                    for test in window_tests:
                        run(test, s)
                    try:
                        print(f"screenshot: {save_screenshot(s, 'window.png')}", flush=True)
                    except Exception as e:  # noqa: BLE001
                        print(f"screenshot: not saved ({e})", flush=True)
                finally:
                    s.close()
        for test in [t for m in mods for t in getattr(m, "DRIVER_TESTS", [])]:
            run(test, driver)
    finally:
        driver.close()
    # Every application of the run wrote its standard error to a log: no GLib critical warning.
    criticals = critical_lines()
    record("no_glib_criticals", "; ".join(criticals[:5]) if criticals else None)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
