"""Daily use of the window: the product card's buttons stay where they are while its state
changes, the keyboard goes through Uninstall with focus always visible, and a session the server
refuses during an action ends at the sign-in screen with the reason.

The tests share one application run (the install tests' test root and helpers), in order.
Screenshots go to $ORVANE_E2E_SHOTS with the prefix "daily", at the default and the minimum
window size."""
import re
import time

from harness import expect, secret
from install_e2e import RUN, end_run, needs_run, session, start_run
from page_ui import (DEMO, SIZES, control, controls_available, go, main_text, press, resize, shoot, sign_in,
                     wait_text)

PACKAGE_BYTES = 6 * 1024 * 1024
TAB, ENTER, SHIFT = "\ue004", "\ue007", "\ue008"
CARD = "//main//article[@aria-label='Brivel']"
CARD_BUTTONS = ["Reinstall", "Check for updates", "Open folder", "Uninstall"]

# Where each shown button of the card is, relative to the card, and how high the card is.
CARD_LAYOUT = """
    const card = document.querySelector('main article[aria-label="Brivel"]');
    if (!card) return null;
    const box = card.getBoundingClientRect();
    const out = { height: Math.round(box.height), buttons: {} };
    for (const b of card.querySelectorAll('button')) {
      const r = b.getBoundingClientRect();
      if (r.width === 0) continue;
      out.buttons[b.innerText.trim()] = [Math.round(r.left - box.left), Math.round(r.top - box.top),
                                         Math.round(r.width), Math.round(r.height)];
    }
    return out;
"""

# The focused control, and whether its focus ring shows whole: drawn (outline), matched by
# :focus-visible, on screen, and not cut off by a clipping container around it.
FOCUS = """
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { label: null };
    const cs = getComputedStyle(el);
    const width = parseFloat(cs.outlineWidth) || 0;
    const reach = width + Math.max(0, parseFloat(cs.outlineOffset) || 0);
    const r = el.getBoundingClientRect();
    let clippedBy = null;
    for (let a = el.parentElement; a && !clippedBy; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible' && !/paint|strict|content/.test(s.contain)) continue;
      const c = a.getBoundingClientRect();
      if (r.left - reach < c.left - 0.5 || r.right + reach > c.right + 0.5 ||
          r.top - reach < c.top - 0.5 || r.bottom + reach > c.bottom + 0.5) clippedBy = a.tagName.toLowerCase();
    }
    const label = (el.innerText || el.getAttribute('aria-label') || el.tagName).trim().split('\\n')[0];
    return {
      label, tag: el.tagName.toLowerCase(), inDialog: !!el.closest('dialog[open]'),
      ring: cs.outlineStyle !== 'none' && width > 0 && el.matches(':focus-visible'),
      onScreen: r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth,
      clippedBy,
    };
"""


def keys(s, *names, shift=False):
    """Presses each key once, as a keyboard would (WebDriver actions), Shift held when asked."""
    acts = [{"type": "keyDown", "value": SHIFT}] if shift else []
    for k in names:
        acts += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
    if shift:
        acts.append({"type": "keyUp", "value": SHIFT})
    s.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": acts}]})
    time.sleep(0.15)


def focus(s):
    return s.script(FOCUS)


def expect_ring(f, where):
    expect(f["label"], f"{where}: focus is on nothing")
    expect(f["ring"] and f["onScreen"] and not f["clippedBy"], f"{where}: no whole visible focus ring: {f}")


def tab_round(s, what, limit=40):
    """Tabs from nowhere until focus comes back to the first stop; every stop must show its ring.
    Gives the stops' labels in order."""
    s.script("document.activeElement?.blur();")
    stops = []
    for _ in range(limit):
        keys(s, TAB)
        f = focus(s)
        expect_ring(f, f"{what}: Tab after {stops}")
        if stops and (f["label"], f["tag"]) == stops[0]:
            return [label for label, _ in stops]
        stops.append((f["label"], f["tag"]))
    raise AssertionError(f"{what}: Tab never came round: {stops}")


def card_layout(s):
    return s.script(CARD_LAYOUT)


def layouts(s):
    """The card's layout at each window size (back at the default size after)."""
    out = {}
    for size in SIZES:
        resize(s, *size)
        out[size] = card_layout(s)
    resize(s, *SIZES[0])
    return out


def expect_in_place(before, now, what, names=CARD_BUTTONS, same_height=True):
    for size in SIZES:
        b, n = before[size], now[size]
        for name in names:
            expect(name in n["buttons"], f"{what} at {size}: {name!r} is gone: {n}")
            expect(n["buttons"][name] == b["buttons"][name],
                   f"{what} at {size}: {name!r} moved from {b['buttons'][name]} to {n['buttons'][name]}")
        if same_height:
            expect(n["height"] == b["height"], f"{what} at {size}: the card went from {b['height']} to {n['height']} px")


def test_card_buttons_stay_in_place(driver):
    if not controls_available():
        RUN["skipped"] = "skipped: no development server with test controls"
        return RUN["skipped"]
    control("reset")
    control("package-size", {"bytes": PACKAGE_BYTES})
    s = start_run()
    sign_in(s, *DEMO)
    go(s, "/products", "My Products")
    press(s, "Install")
    wait_text(s, r"Installed version", "the installed copy", timeout=60)
    installed = layouts(s)
    shoot(s, "products-installed", "daily")

    # Checking for updates: while it runs ("Checking…") and once it tells when it checked.
    control("delay-next", {"path": "products", "milliseconds": 4000})
    press(s, "Check for updates", CARD)
    wait_text(s, r"Checking…", "the check under way", timeout=5)
    checking = {}
    for size in SIZES:
        resize(s, *size)
        checking[size] = card_layout(s)
        checking[size]["buttons"]["Check for updates"] = checking[size]["buttons"].pop("Checking…")
    resize(s, *SIZES[0])
    expect_in_place(installed, checking, "while checking")
    wait_text(s, r"Up to date · checked just now", "the check's time", timeout=10)
    expect_in_place(installed, layouts(s), "after the check")
    shoot(s, "products-checked", "daily")

    # A reinstall: the installed copy and its buttons stay; its lines come below them.
    control("download-speed", {"bytesPerSecond": 512 * 1024})
    press(s, "Reinstall", CARD)
    wait_text(s, r"Downloading \d+%", "the reinstall's download")
    text = main_text(s)
    expect("Installed version" in text and "Location" in text, f"the installed copy went during the task: {text!r}")
    expect_in_place(installed, layouts(s), "during the reinstall", same_height=False)
    shoot(s, "products-reinstalling", "daily")
    press(s, "Cancel", CARD)
    s.wait_for(lambda: "Downloading" not in main_text(s), "the cancelled reinstall")
    control("download-speed", {"bytesPerSecond": None})
    expect_in_place(installed, layouts(s), "after the cancel")

    # A newer release: the Update button joins the state at the top; nothing below moves.
    control("latest-version", {"version": "1.3.0"})
    press(s, "Check for updates", CARD)
    wait_text(s, r"Version 1\.3\.0 is available", "the update")
    expect_in_place(installed, layouts(s), "with an update available")
    shoot(s, "products-update-available", "daily")
    press(s, "Update to 1.3.0", CARD)
    s.wait_for(lambda: re.search(r"Installed version\s*1\.3\.0", main_text(s)), "version 1.3.0 installed", 60)
    expect_in_place(installed, layouts(s), "after the update")


@needs_run
def test_every_tab_stop_shows_focus(driver):
    s = session()
    for size in SIZES:
        resize(s, *size)
        for path, title in [("/", "Overview"), ("/products", "My Products"), ("/downloads", "Downloads"),
                            ("/settings", "Settings")]:
            go(s, path, title)
            stops = tab_round(s, f"{title} at {size}")
            expect(stops[:4] == ["Overview", "My Products", "Downloads", "Settings"], f"{title} at {size}: {stops}")
    resize(s, *SIZES[0])


@needs_run
def test_keyboard_through_uninstall(driver):
    s = session()
    go(s, "/products", "My Products")
    resize(s, *SIZES[0])
    # From the card's Reinstall, Tab goes on to Uninstall; every stop shows its ring.
    s.script("document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.focus();",
             f"{CARD}//button[normalize-space(.)='Reinstall']")
    stops = []
    for _ in range(3):
        keys(s, TAB)
        f = focus(s)
        expect_ring(f, f"Tab after {stops}")
        stops.append(f["label"])
    expect(stops == ["Check for updates", "Open folder", "Uninstall"], f"Tab stops on the card: {stops}")

    keys(s, ENTER)
    s.wait_for(lambda: focus(s)["inDialog"], "focus in the uninstall dialog", 5)
    shoot(s, "products-uninstall-dialog", "daily")
    f = focus(s)
    expect_ring(f, "the opened dialog")
    # Round and round its two buttons, both ways: no other stop, none outside the dialog.
    cycle = [f["label"]]
    for _ in range(4):
        keys(s, TAB)
        f = focus(s)
        expect(f["inDialog"], f"Tab left the dialog after {cycle}: {f}")
        expect_ring(f, f"Tab in the dialog after {cycle}")
        cycle.append(f["label"])
    expect(set(cycle) == {"Cancel", "Uninstall"} and all(a != b for a, b in zip(cycle, cycle[1:])),
           f"the dialog's Tab cycle: {cycle}")
    back = [focus(s)["label"]]
    for _ in range(2):
        keys(s, TAB, shift=True)
        back.append(focus(s)["label"])
    expect(back[0] != back[1] and back[0] == back[2], f"the dialog's Shift+Tab cycle: {back}")

    if focus(s)["label"] != "Uninstall":
        keys(s, TAB)
    keys(s, ENTER)
    wait_text(s, r"Not installed", "the card back to not installed", 30)
    s.wait_for(lambda: not s.script("return !!document.querySelector('dialog[open]');"), "the dialog to close", 5)
    f = focus(s)
    expect(f["label"] == "Install", f"focus after the uninstall: {f}")
    expect_ring(f, "after the uninstall")
    shoot(s, "products-after-uninstall", "daily")
    # Onwards through the page: every stop has a ring, and Tab never lands on nothing.
    seen = []
    for _ in range(8):
        keys(s, TAB)
        f = focus(s)
        expect_ring(f, f"Tab after the uninstall, after {seen}")
        seen.append(f["label"])


# The lines a path is drawn in, as the text on each line.
PATH_LINES = """
    const el = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
    if (!el) return null;
    const range = document.createRange();
    const lines = [''];
    let top = null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode()); ) {
      for (let i = 0; i < node.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rects = range.getClientRects();
        if (!rects.length) continue;
        const t = Math.round(rects[0].top);
        if (top !== null && t > top + 2) lines.push('');
        top = t;
        lines[lines.length - 1] += node.data[i];
      }
    }
    return lines;
"""


def expect_wrapped_between_names(s, xpath, what):
    for width, height in SIZES:
        resize(s, width, height)
        lines = s.script(PATH_LINES, xpath)
        expect(lines, f"no {what} at {width}x{height}")
        expect(all(line[-1] in "/\\" for line in lines[:-1]), f"{what} broken inside a name at {width}x{height}: {lines}")
    resize(s, *SIZES[0])


@needs_run
def test_paths_wrap_at_separators(driver):
    s = session()
    go(s, "/settings", "Settings")
    expect_wrapped_between_names(s, "//main//span[contains(@class,'font-mono')][starts-with(normalize-space(.),'/')]",
                                 "the download folder")
    shoot(s, "settings", "daily")
    go(s, "/products", "My Products")
    expect_wrapped_between_names(s, f"{CARD}//li[contains(@class,'font-mono')]", "the installed location")


@needs_run
def test_refused_session_ends_at_sign_in(driver):
    """The server ends every session of the account while the window is signed in: Install is
    answered "unauthorized", and the window goes to the sign-in screen and says why."""
    s = session()
    go(s, "/products", "My Products")
    wait_text(s, r"Not installed", "Brivel not installed")
    control("revoke", {"email": DEMO[0]})
    press(s, "Install", CARD)
    s.wait_for(lambda: "Your session has expired. Please sign in again." in
               s.script("return document.body.innerText;"), "the sign-in screen with the reason", 15)
    expect(not s.script("return !!document.querySelector('aside');"), "the signed-in frame is still shown")
    expect(s.url().endswith("#/"), f"address after the expiry: {s.url()}")
    s.wait_for(lambda: secret("lookup").stdout == "", "the refused session to leave the keyring", 5)
    shoot(s, "session-expired", "daily")
    for size in SIZES:
        resize(s, *size)
        tab_round(s, f"the sign-in screen at {size}")
    resize(s, *SIZES[0])
    sign_in(s, *DEMO)
    go(s, "/products", "My Products")
    wait_text(s, r"Not installed", "the products after signing in again")


def test_end(driver):
    end_run()


DRIVER_TESTS = [
    test_card_buttons_stay_in_place,
    test_paths_wrap_at_separators,
    test_every_tab_stop_shows_focus,
    test_keyboard_through_uninstall,
    test_refused_session_ends_at_sign_in,
    test_end,
]
