"""Installing the plug-in from the window: the Products, Downloads, Overview and Settings screens
against the development server, with every system folder moved below a temporary test root.

The tests share one application run, in order: each leaves the state the next one starts from.
Screenshots of every screen in each state go to $ORVANE_E2E_SHOTS at the default and the
minimum window size."""
import json
import os
import re
import shutil
import tempfile
import time

from harness import Driver, Session, WebDriverError, expect
from page_ui import (DEMO, ELEMENT, buttons, control, controls_available, enabled, find_all, go, main_text, press, seen_labels,
                     shoot, sign_in, task_cards, wait_text, watch_labels)

# Big enough that progress shows for a few seconds at the speeds set below.
PACKAGE_BYTES = 6 * 1024 * 1024

# The application run the tests share; made by the first test.
RUN = {}


def bundle(run):
    return os.path.join(run["root"], "ProgramFilesCommon", "VST3", "Brivel.vst3")


def installed_version(run):
    """The version in the installed bundle's module information, or None when it is not there."""
    try:
        with open(os.path.join(bundle(run), "Contents", "Resources", "moduleinfo.json")) as f:
            return json.load(f)["Version"]
    except OSError:
        return None


# --- the application run ---------------------------------------------------------------------

def start_run():
    """A WebKitWebDriver whose application runs with every root below a fresh test root.

    The application inherits WebKitWebDriver's environment, which the driver takes from ours."""
    root = tempfile.mkdtemp(prefix="orvane-install-e2e-")
    os.chmod(root, 0o755)
    # An xdg-open that finds nothing to open a folder with, as on a machine without a file manager.
    opener = os.path.join(root, "bin", "xdg-open")
    os.makedirs(os.path.dirname(opener))
    with open(opener, "w") as f:
        f.write("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")
    os.chmod(opener, 0o755)
    moved = {"ORVANE_TEST_ROOT": root, "XDG_DATA_HOME": os.path.join(root, "data"),
             "PATH": os.path.dirname(opener) + os.pathsep + os.environ.get("PATH", "")}
    saved = {k: os.environ.get(k) for k in moved}
    os.environ.update(moved)
    try:
        driver = Driver()
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    RUN.update(root=root, driver=driver)
    RUN["session"] = Session(driver)
    return RUN["session"]


def end_run():
    s = RUN.get("session")
    if s:
        try:
            s.invoke("session_clear")  # leaves no stored sign-in for later modules
        except (WebDriverError, OSError):
            pass
        s.close()
    if RUN.get("driver"):
        RUN["driver"].close()
    if RUN.get("root"):
        shutil.rmtree(RUN["root"], ignore_errors=True)
    RUN.clear()
    if controls_available():
        control("reset")


def session():
    s = RUN.get("session")
    expect(s is not None, "no application run (the first test did not start it)")
    return s


def needs_run(test):
    """Skips a test when the first one was skipped; the tests build on each other."""
    def wrapper(driver):
        if RUN.get("skipped"):
            return RUN["skipped"]
        return test(driver)
    wrapper.__name__ = test.__name__
    return wrapper


# --- the tests -------------------------------------------------------------------------------

def test_install_from_products(driver):
    if not controls_available():
        RUN["skipped"] = "skipped: no development server with test controls"
        return RUN["skipped"]
    control("reset")
    control("package-size", {"bytes": PACKAGE_BYTES})
    control("download-speed", {"bytesPerSecond": 2 * 1024 * 1024})
    s = start_run()
    shoot(s, "sign-in")
    sign_in(s, *DEMO)
    s.wait_for(lambda: "Recent activity" in main_text(s), "the overview")
    expect("Nothing is installed on this computer yet." in main_text(s), "overview header before installing")
    shoot(s, "overview-empty")

    go(s, "/products", "My Products")
    wait_text(s, r"Not installed", "Brivel not installed")
    shoot(s, "products-not-installed")
    watch_labels(s)
    press(s, "Install")
    wait_text(s, r"Downloading [1-9]\d?%", "the download under way", timeout=15)
    shoot(s, "products-downloading")
    go(s, "/downloads", "Downloads")
    s.wait_for(lambda: any(st == "downloading" for st, _ in task_cards(s)), "the running task on Downloads")
    status, text = task_cards(s)[0]
    expect(re.search(r"[\d.]+ [KM]B of 6\.\d MB · ", text), f"download line: {text!r}")
    shoot(s, "downloads-downloading")
    go(s, "/products", "My Products")
    wait_text(s, r"Installed version", "the installed copy", timeout=60)

    labels = seen_labels(s)
    expect(labels and labels[0] == "Not installed" and labels[1] == "Queued", f"labels seen: {labels}")
    expect(labels[-1] == "Installed", f"labels seen: {labels}")
    percents = [int(m.group(1)) for m in (re.match(r"Downloading (\d+)%", l) for l in labels) if m]
    expect(percents and percents == sorted(percents) and any(0 < p < 100 for p in percents), f"labels: {labels}")
    text = main_text(s)
    expect(re.search(r"Installed version\s*1\.2\.0", text), f"installed version on the card: {text!r}")
    expect(bundle(RUN) in text, f"location {bundle(RUN)} not on the card: {text!r}")
    expect(installed_version(RUN) == "1.2.0", "the bundle's files are not under the test root")
    expect(os.path.getsize(os.path.join(bundle(RUN), "Contents", "Resources", "Impulses.bin")) > 6_000_000,
           "the large file was not installed")
    shoot(s, "products-installed")

    go(s, "/downloads", "Downloads")
    s.wait_for(lambda: task_cards(s) and task_cards(s)[0][0] == "completed", "the completed task")
    text = task_cards(s)[0][1]
    expect("Completed" in text and re.search(r"6\.\d MB · finished", text), f"completed task: {text!r}")
    shoot(s, "downloads-completed")

    go(s, "/", "Overview")
    wait_text(s, r"Everything installed on this computer is up to date\.", "the overview header")
    expect(re.search(r"1\s*Installed", main_text(s)), f"Installed tile: {main_text(s)!r}")
    expect("Brivel 1.2.0 installed" in main_text(s), "activity line of the install")
    shoot(s, "overview-installed")


@needs_run
def test_update_to_newer_release(driver):
    s = session()
    control("latest-version", {"version": "1.3.0"})
    go(s, "/products", "My Products")
    press(s, "Check for updates")
    wait_text(s, r"Update available", "Update available")
    expect(re.search(r"Version 1\.3\.0 is available", main_text(s)), "the Updates line")
    shoot(s, "products-update-available")
    go(s, "/", "Overview")
    wait_text(s, r"1 update is ready to install\.", "the overview's update count")
    shoot(s, "overview-update-available")
    go(s, "/products", "My Products")
    watch_labels(s)
    press(s, "Update to 1.3.0")
    s.wait_for(lambda: re.search(r"Installed version\s*1\.3\.0", main_text(s)), "version 1.3.0 installed", 60)
    labels = seen_labels(s)
    expect("Queued" in labels and labels[-1] == "Installed", f"labels seen: {labels}")
    expect(installed_version(RUN) == "1.3.0", f"the bundle holds {installed_version(RUN)}")
    expect(not buttons(s, "Update to 1.3.0", "//main"), "the Update button stays after the update")


@needs_run
def test_cancel_slowed_download(driver):
    s = session()
    control("download-speed", {"bytesPerSecond": 256 * 1024})
    go(s, "/products", "My Products")
    press(s, "Reinstall")
    wait_text(s, r"Downloading \d+%", "the slowed download")
    expect(not enabled(s, "Uninstall", "//main") and not enabled(s, "Reinstall", "//main"),
           "Reinstall or Uninstall can be pressed during a task")
    press(s, "Cancel")
    s.wait_for(lambda: "Installed version" in main_text(s) and "Downloading" not in main_text(s), "the card back to installed")
    expect(installed_version(RUN) == "1.3.0", "a cancelled reinstall changed the installed files")
    go(s, "/downloads", "Downloads")
    status, text = task_cards(s)[0]
    expect(status == "cancelled" and "Cancelled" in text, f"newest task: {status} {text!r}")
    expect(re.search(r"of 6\.\d MB downloaded before it was cancelled", text), f"cancelled line: {text!r}")
    shoot(s, "downloads-cancelled")


@needs_run
def test_open_folder_without_a_file_manager(driver):
    """Open folder where nothing can show a folder: the card says the action failed."""
    s = session()
    go(s, "/products", "My Products")
    press(s, "Open folder")
    wait_text(s, r"The files could not be written\.", "the action error of Open folder")
    expect(find_all(s, "//main//*[@role='alert']"), "no alert on the card")
    press(s, "Dismiss")
    s.wait_for(lambda: not find_all(s, "//main//*[@role='alert']"), "the alert to go")


@needs_run
def test_second_start_is_refused(driver):
    """A retry while another installation runs shows the busy message and starts nothing."""
    s = session()
    go(s, "/products", "My Products")
    press(s, "Reinstall")
    wait_text(s, r"Downloading \d+%", "the slowed download")
    go(s, "/downloads", "Downloads")
    cards = task_cards(s)
    expect(cards[0][0] == "downloading" and any(st == "cancelled" for st, _ in cards), f"cards: {cards}")
    retry = "//main//*[@data-status='cancelled']"
    press(s, "Retry", within=retry)
    wait_text(s, r"Another installation is already running\.", "the busy message")
    expect(sum(st in ("queued", "downloading") for st, _ in task_cards(s)) == 1, f"cards: {task_cards(s)}")
    shoot(s, "downloads-busy")
    press(s, "Dismiss")
    press(s, "Cancel", within="//main//*[@data-status='downloading']")
    s.wait_for(lambda: all(st in ("completed", "failed", "cancelled") for st, _ in task_cards(s)), "the cancel")


@needs_run
def test_failed_download_and_retry(driver):
    s = session()
    control("download-speed", {"bytesPerSecond": None})
    control("fail-next", {"path": "/packages/", "status": 404})
    go(s, "/products", "My Products")
    press(s, "Reinstall")
    go(s, "/downloads", "Downloads")
    s.wait_for(lambda: task_cards(s)[0][0] == "failed", "the failed task", 30)
    text = task_cards(s)[0][1]
    expect("The server no longer offers this download. Try again later." in text, f"failed line: {text!r}")
    shoot(s, "downloads-failed")
    before = len(task_cards(s))
    press(s, "Retry", within="(//main//*[@data-status='failed'])[1]")
    s.wait_for(lambda: task_cards(s)[0][0] == "completed", "the retried task to complete", 60)
    expect(len(task_cards(s)) == before, f"the failed task stayed beside its retry: {task_cards(s)}")
    expect(installed_version(RUN) == "1.3.0", "the retried install")


@needs_run
def test_clear_finished(driver):
    s = session()
    go(s, "/downloads", "Downloads")
    expect(enabled(s, "Clear finished"), "Clear finished is disabled with finished tasks")
    press(s, "Clear finished")
    wait_text(s, r"No downloads yet", "the empty list")
    expect(task_cards(s) == [], f"cards left: {task_cards(s)}")
    expect(not enabled(s, "Clear finished"), "Clear finished enabled with nothing to clear")
    shoot(s, "downloads-empty")


@needs_run
def test_uninstall_through_dialog(driver):
    s = session()
    go(s, "/products", "My Products")
    press(s, "Uninstall")
    dialog = "//dialog[@open]"
    s.wait_for(lambda: find_all(s, dialog), "the uninstall dialog")
    text = s.script("return document.querySelector('dialog[open]').innerText;")
    expect("Uninstall Brivel?" in text and bundle(RUN) in text, f"dialog: {text!r}")
    shoot(s, "products-uninstall-dialog")
    press(s, "Uninstall", within=dialog)
    wait_text(s, r"Not installed", "the card back to not installed", 30)
    expect(not os.path.exists(bundle(RUN)), "the bundle is still there")
    go(s, "/", "Overview")
    wait_text(s, r"Nothing is installed on this computer yet\.", "the overview header")
    expect("Brivel uninstalled" in main_text(s), "no activity line for the uninstall")
    shoot(s, "overview-uninstalled")


@needs_run
def test_auto_update_choice_survives_restart(driver):
    s = session()
    go(s, "/settings", "Settings")
    shoot(s, "settings")
    option = "//label[normalize-space(.)='Do not check automatically']//input | " \
             "//input[@id=//label[normalize-space(.)='Do not check automatically']/@for]"
    radio = find_all(s, option)
    expect(radio, "no option 'Do not check automatically'")
    s.call("POST", f"/element/{radio[0]}/click", {})
    s.wait_for(lambda: s.call("GET", f"/element/{radio[0]}/selected"), "the choice")
    stored = s.script("return localStorage.getItem('ov.settings');")
    expect(stored == '{"state":{"autoUpdate":"off"},"version":1}', f"stored: {stored!r}")
    s.close()
    time.sleep(0.5)
    RUN["session"] = s = Session(RUN["driver"])
    s.wait_for(lambda: find_all(s, "//aside//a[@href='#/settings']"), "the stored sign-in resumed", 20)
    go(s, "/settings", "Settings")
    radio = find_all(s, option)
    expect(radio and s.call("GET", f"/element/{radio[0]}/selected"), "the choice did not survive the restart")
    s.script("arguments[0].scrollIntoView({ block: 'center' });", {ELEMENT: radio[0]})
    shoot(s, "settings-after-restart")


def test_end(driver):
    """Leaves no application, test root, stored sign-in or server setting behind."""
    end_run()


DRIVER_TESTS = [
    test_install_from_products,
    test_update_to_newer_release,
    test_cancel_slowed_download,
    test_open_folder_without_a_file_manager,
    test_second_start_is_refused,
    test_failed_download_and_retry,
    test_clear_finished,
    test_uninstall_through_dialog,
    test_auto_update_choice_survives_restart,
    test_end,
]
