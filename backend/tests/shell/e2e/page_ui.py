"""Driving the page as a user does (WebDriver element clicks and typing, screen text) and the
development server's test controls; shared by the install end-to-end tests and the page benchmark.
Standard library only."""
import json
import os
import re
import ssl
import time
import urllib.request

from harness import WebDriverError, expect, save_screenshot

SERVER = os.environ.get("ORVANE_E2E_SERVER")
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
CA = os.path.join(REPO, "devserver", ".data", "ca.pem")
DEMO = ("demo@orvane.test", os.environ.get("ORVANE_DEV_DEMO_PASSWORD", "Orvane-Demo-2024!"))
# The default window size and the minimum.
SIZES = [(1180, 760), (900, 600)]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


# --- the development server's test controls -------------------------------------------------

def control(name, body=None):
    req = urllib.request.Request(f"{SERVER}/__test/{name}", data=json.dumps(body or {}).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, context=ssl.create_default_context(cafile=CA), timeout=60) as resp:
        return json.loads(resp.read() or b"null")


def controls_available():
    if not SERVER:
        return False
    try:
        control("download-speed", {"bytesPerSecond": None})
        return True
    except OSError:
        return False


# --- finding and pressing things as a user would ----------------------------------------------

def xpath_text(text):
    """`text` as an XPath string literal (texts here never hold both kinds of quote)."""
    return f"'{text}'" if "'" not in text else f'"{text}"'


def find_all(s, xpath):
    return [e[ELEMENT] for e in s.call("POST", "/elements", {"using": "xpath", "value": xpath})]


def buttons(s, label, within=""):
    """The shown buttons whose text (blanks trimmed) or accessible label is exactly `label`."""
    text = xpath_text(label)
    found = find_all(s, f"{within}//button[normalize-space(.)={text} or @aria-label={text}]")
    return [e for e in found if s.call("GET", f"/element/{e}/displayed")]


def button(s, label, within=""):
    shown = buttons(s, label, within)
    expect(shown, f"no button {label!r}")
    return shown[0]


def press(s, label, within="", timeout=5):
    """Clicks the button as a user would; a button that is still moving into place (after a
    resize, while a dialog opens) is tried again until it takes the click."""
    deadline = time.time() + timeout
    while True:
        try:
            s.call("POST", f"/element/{button(s, label, within)}/click", {})
            return
        except WebDriverError as e:
            if time.time() > deadline or not any(w in str(e) for w in ("not interactable", "intercepted", "stale")):
                raise
            time.sleep(0.1)


def enabled(s, label, within=""):
    return s.call("GET", f"/element/{button(s, label, within)}/enabled")


def main_text(s):
    return s.script("const m = document.querySelector('main'); return m ? m.innerText : document.body.innerText;")


def wait_text(s, pattern, what, timeout=20):
    s.wait_for(lambda: re.search(pattern, main_text(s)), what, timeout)
    return re.search(pattern, main_text(s))


def go(s, path, title):
    """Follows the sidebar link to a screen and waits for its title."""
    link = find_all(s, f"//aside//a[@href='#{path}']")
    expect(link, f"no navigation link to {path}")
    s.call("POST", f"/element/{link[0]}/click", {})
    s.wait_for(lambda: s.script("const h = document.querySelector('main h1'); return h && h.textContent.trim();")
               == title, f"the {title} screen")


def resize(s, width, height):
    s.call("POST", "/window/rect", {"width": width, "height": height})
    s.wait_for(lambda: abs(s.script("return innerWidth;") - width) <= 1, f"the resize to {width}x{height}", 5)
    time.sleep(0.3)  # layout and paint


def shoot(s, name, prefix="install"):
    """The screen now, at the default and at the minimum window size; back at the default after."""
    for width, height in SIZES:
        resize(s, width, height)
        save_screenshot(s, f"{prefix}-{name}-{width}x{height}.png")
    resize(s, *SIZES[0])


def watch_labels(s):
    """Records every install-state label the Products screen shows from now on, in order."""
    s.script("""
        window.__labels = [];
        const pattern = /Not installed|Queued|Downloading \\d+%|Verifying|Installing(?: \\d+%)?|Update available|Installed/g;
        const note = () => {
          const main = document.querySelector('main');
          for (const label of (main ? main.innerText : '').match(pattern) || []) {
            if (window.__labels[window.__labels.length - 1] !== label) window.__labels.push(label);
          }
        };
        if (window.__labelObserver) window.__labelObserver.disconnect();
        window.__labelObserver = new MutationObserver(note);
        window.__labelObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
        note();
    """)


def seen_labels(s):
    return s.script("return window.__labels;")


def sign_in(s, email, password):
    for label, value in (("Email", email), ("Password", password)):
        xpath = f"//input[@id=//label[normalize-space(.)='{label}']/@for]"
        s.wait_for(lambda: find_all(s, xpath), f"the {label} field", 20)
        field = find_all(s, xpath)
        s.call("POST", f"/element/{field[0]}/value", {"text": value})
    # The form's own button, not the "Sign in" tab above it.
    s.call("POST", f"/element/{button(s, 'Sign in', within='//form')}/click", {})
    s.wait_for(lambda: find_all(s, "//aside//a[@href='#/products']"), "the signed-in frame", 20)


def task_cards(s):
    """(data-status, text) of each card on the Downloads screen, newest first."""
    return s.script("""
        return [...document.querySelectorAll('main [data-status]')].map((c) => [c.dataset.status, c.innerText]);
    """)
