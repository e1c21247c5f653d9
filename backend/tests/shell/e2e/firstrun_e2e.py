"""What a newcomer meets first: the sign-in screen by keyboard, its layout at the window's
default size, and the window's own widgets (the text fields' context menu, the scroll bars)."""
import ctypes
import os
import struct
import subprocess
import tempfile
import time
import zlib

from harness import BUILD, SHOTS, expect, save_screenshot, x_window

# Test builds append each context menu's entries here; set before the driver starts, as the
# application inherits the driver's environment.
MENU_LOG = os.path.join(tempfile.mkdtemp(prefix="orvane-menu-"), "menus.log")
os.environ["ORVANE_CONTEXT_MENU_LOG"] = MENU_LOG

KEYS = {"Tab": "\ue004", "ArrowLeft": "\ue012", "ArrowRight": "\ue014", "Home": "\ue011", "End": "\ue010"}
ACCENT = "rgb(111, 201, 230)"


def press(s, *names):
    actions = []
    for name in names:
        key = KEYS.get(name, name)
        actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
    s.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    s.call("DELETE", "/actions")


def focused(s):
    return s.script("const e = document.activeElement; return e ? (e.name || e.id || e.tagName) : null;")


def element(s, css):
    found = s.call("POST", "/element", {"using": "css selector", "value": css})
    return next(iter(found.values()))


def show_auth_screen(s):
    """The signed-out screen on its first tab, whatever an earlier test left behind."""
    s.script("window.location.hash = '#/';")
    s.wait_for(lambda: s.script("return !!document.getElementById('auth-tab-signIn');"), "the sign-in screen")
    s.script("document.getElementById('auth-tab-signIn').click();")


def test_tabs_follow_the_arrow_keys(s):
    show_auth_screen(s)
    s.script("document.getElementById('auth-tab-signIn').focus();")
    cases = [
        # (keys pressed, tab that holds the focus and is selected)
        (["ArrowRight"], "auth-tab-register"),
        (["ArrowRight"], "auth-tab-signIn"),  # wraps around
        (["ArrowLeft"], "auth-tab-register"),
        (["Home"], "auth-tab-signIn"),
        (["End"], "auth-tab-register"),
    ]
    for keys, tab in cases:
        press(s, *keys)
        state = s.script("""
            const e = document.activeElement;
            return { focused: e.id, selected: e.getAttribute('aria-selected'),
                     panel: document.getElementById('auth-panel').getAttribute('aria-labelledby'),
                     heading: document.querySelector('h1').textContent };""")
        expect(state["focused"] == tab and state["selected"] == "true" and state["panel"] == tab,
               f"after {keys}: {state}")
    expect(state["heading"] == "Create your account", f"the panel did not follow: {state}")
    # One Tab stop for the whole list: Tab leaves the tabs for the first field of the panel.
    press(s, "Tab")
    expect(focused(s) == "name", f"Tab from the tabs went to {focused(s)}")
    stops = s.script("""return [...document.querySelectorAll('[role=tab]')].map((t) => t.tabIndex);""")
    expect(sorted(stops) == [-1, 0], f"tab stops of the tabs: {stops}")


def outline_of_focused(s):
    return s.script("""
        const e = document.activeElement;
        e.getAnimations().forEach((a) => a.finish());  // the outline's colour eases in
        const st = getComputedStyle(e);
        return { id: e.name || e.id, tag: e.tagName, type: e.type || '', style: st.outlineStyle,
                 width: st.outlineWidth, color: st.outlineColor, offset: st.outlineOffset,
                 visible: e.matches(':focus-visible') };""")


def walk_fields(s, first):
    """Tab from `first` through the form; the text inputs reached, with their outline."""
    s.script("document.querySelector(arguments[0]).focus();", first)
    seen = []
    for _ in range(12):
        o = outline_of_focused(s)
        if o["tag"] == "INPUT" and o["id"] not in [x["id"] for x in seen]:
            seen.append(o)
        press(s, "Tab")
        if o["tag"] == "BUTTON" and o["type"] == "submit":
            break
    return seen


def test_text_inputs_show_a_focus_outline(s):
    show_auth_screen(s)
    # (tab, its first field, the text inputs that Tab must reach)
    forms = [("signIn", "input[name=email]", {"email", "password"}),
             ("register", "input[name=name]", {"name", "email", "new-password", "confirm-password"})]
    for tab, first, names in forms:
        s.script("document.getElementById('auth-tab-' + arguments[0]).click();", tab)
        s.wait_for(lambda: s.script("return !!document.querySelector(arguments[0]);", first), f"the {tab} form")
        seen = walk_fields(s, first)
        expect({o["id"] for o in seen} == names, f"{tab}: inputs reached by Tab: {[o['id'] for o in seen]}")
        for o in seen:
            expect(o["visible"] and o["style"] == "solid" and o["width"] == "2px" and o["color"] == ACCENT
                   and o["offset"] == "2px", f"{tab}: focus outline of {o['id']}: {o}")


def test_code_step_lines_up_and_shows_focus(s):
    if not os.environ.get("ORVANE_E2E_SERVER"):
        return "skipped: no development server"
    show_auth_screen(s)
    fill_fields(s, {"email": "twostep@orvane.test", "password": "Orvane-TwoStep-2024!"})
    s.call("POST", f"/element/{element(s, 'button[type=submit]')}/click", {})
    s.wait_for(lambda: s.script("return !!document.querySelector('input[name=one-time-code]');"), "the code step")
    for mode in ("one-time-code", "recovery-code"):
        state = s.script("""
            const input = document.querySelector('input[name=' + arguments[0] + ']');
            const link = [...document.querySelectorAll('#auth-panel button')].find((b) => b.textContent.startsWith('Use '));
            const text = document.createRange();
            text.selectNodeContents(link);
            input.getAnimations().forEach((a) => a.finish());
            const st = getComputedStyle(input);
            return { field: input.getBoundingClientRect().left, text: text.getBoundingClientRect().left,
                     focused: document.activeElement === input, outline: [st.outlineStyle, st.outlineColor] };""", mode)
        expect(abs(state["text"] - state["field"]) < 1, f"{mode}: the switch's text is indented: {state}")
        expect(state["focused"] and state["outline"] == ["solid", ACCENT], f"{mode}: focus: {state}")
        s.script("[...document.querySelectorAll('#auth-panel button')].find((b) => b.textContent.startsWith('Use ')).click();")
        s.wait_for(lambda: s.script("return !!document.querySelector('input[name=recovery-code], input[name=one-time-code]')"
                                    " && document.activeElement.tagName === 'INPUT';"), "the other mode")
    return None


def fill_fields(s, values):
    """Types into the form's fields the way a user does, so React sees the input."""
    for name, value in values.items():
        el = element(s, f"input[name={name}]")
        s.call("POST", f"/element/{el}/clear", {})
        s.call("POST", f"/element/{el}/value", {"text": value})


def overflow(s):
    return s.script("""
        const panel = document.getElementById('auth-panel');
        let box = panel.parentElement;
        while (box && getComputedStyle(box).overflowY !== 'auto') box = box.parentElement;
        const button = panel.querySelector('button[type=submit]').getBoundingClientRect();
        const top = document.querySelector('h1').getBoundingClientRect();
        return { scroll: box.scrollHeight - box.clientHeight, viewport: innerHeight, width: innerWidth,
                 buttonBottom: button.bottom, headingTop: top.top,
                 alert: !!panel.querySelector('[role=alert]'),
                 errors: panel.querySelectorAll('[aria-invalid=true]').length };""")


def test_create_account_with_an_alert_fits_the_window(s):
    rect = s.call("POST", "/window/rect", {"width": 1180, "height": 760})
    expect((rect["width"], rect["height"]) == (1180, 760), f"window: {rect}")
    show_auth_screen(s)
    s.script("document.getElementById('auth-tab-register').click();")
    s.wait_for(lambda: s.script("return !!document.querySelector('input[name=name]');"), "the form")
    # Every field wrong: each shows its message under it.
    fill_fields(s, {"name": " ", "email": "ada@example", "new-password": "short", "confirm-password": "x"})
    s.call("POST", f"/element/{element(s, 'button[type=submit]')}/click", {})
    s.wait_for(lambda: overflow(s)["errors"] == 4, "the field errors")
    state = overflow(s)
    expect(state["scroll"] <= 0 and state["buttonBottom"] <= state["viewport"] and state["headingTop"] >= 0,
           f"with four field errors the form does not fit {state['width']}x{state['viewport']}: {state}")
    # All fields right, and the alert line of a refused creation: the address is taken, or the
    # server cannot be reached; either answer shows in the alert.
    fill_fields(s, {"name": "Ada Lovelace", "email": "demo@orvane.test",
                      "new-password": "Analytical-Engine-1843", "confirm-password": "Analytical-Engine-1843"})
    s.call("POST", f"/element/{element(s, 'button[type=submit]')}/click", {})
    s.wait_for(lambda: overflow(s)["alert"], "the alert line", timeout=20)
    state = overflow(s)
    save_screenshot(s, "create-account-alert.png")
    expect(state["scroll"] <= 0 and state["buttonBottom"] <= state["viewport"] and state["headingTop"] >= 0,
           f"with the alert line the form does not fit {state['width']}x{state['viewport']}: {state}")


def png_pixels(data):
    """(width, rows of RGB triples) of an 8-bit RGB or RGBA PNG, as the driver's screenshots are."""
    pos, idat, width, height, bpp = 8, b"", 0, 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, chunk = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            expect(depth == 8 and colour in (2, 6), f"unexpected PNG form {depth}/{colour}")
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw, stride, rows, prev, i = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, rows


def test_scroll_bars_use_the_line_colour(s):
    show_auth_screen(s)
    # A scrolling box of the page's own styles; its thumb sits at the top of its right edge.
    s.script("""
        const box = document.createElement('div');
        box.id = 'e2e-scroll';
        box.style.cssText = 'position:fixed;left:20px;top:20px;width:200px;height:300px;overflow-y:scroll;' +
                            'background:var(--ov-canvas);z-index:99';
        box.innerHTML = '<div style="height:3000px"></div>';
        document.body.appendChild(box);""")
    try:
        time.sleep(0.5)
        _, rows = png_pixels(s.screenshot())
        strip = [rows[y][x] for y in range(30, 44) for x in range(200, 220)]
        line = (0x26, 0x29, 0x2E)
        others = {p for p in strip if p not in (line, (0x0C, 0x0D, 0x0F))}
        expect(line in strip and not others, f"scroll-bar thumb colours: {sorted(set(strip))}")
    finally:
        s.script("document.getElementById('e2e-scroll').remove();")


class XTest:
    """Real pointer and key events through the X server, as a user's mouse makes them: GTK opens
    its context menu only for those."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for fn in (self.x11.XFlush, self.x11.XCloseDisplay):
            fn.argtypes = [ctypes.c_void_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(None)
        expect(self.dpy, "cannot open the X display")

    def right_click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.dpy, 3, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 3, 0, 0)
        self.x11.XFlush(self.dpy)

    def escape(self):
        code = self.x11.XKeysymToKeycode(self.dpy, 0xFF1B)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XFlush(self.dpy)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def menu_for(s, xtest, log, css, prepare):
    """The entries of the context menu that a right click on the element opens."""
    before = len(read_lines(log))
    s.script(prepare, css)
    _, _, _, wx, wy = x_window("Orvane Hub (Staging)")
    x, y = s.script("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
                       return [Math.round(r.left + 24), Math.round(r.top + r.height / 2)];""", css)
    xtest.right_click(wx + x, wy + y)
    deadline = time.time() + 5
    while time.time() < deadline and len(read_lines(log)) == before:
        time.sleep(0.1)
    time.sleep(0.3)
    lines = read_lines(log)[before:]
    if lines and lines[0]:
        # The menu opens at the pointer; GTK draws it, so the screen shows its colours.
        shot = os.path.join(SHOTS, "context-menu.png")
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run([os.path.join(BUILD, "src", "shell", "orvane_screenshot"), shot], check=True)
        with open(shot, "rb") as f:
            _, rows = png_pixels(f.read())
        box = [rows[py][px] for py in range(wy + y + 4, wy + y + 64) for px in range(wx + x + 4, wx + x + 124)]
        brightness = sum(sum(p) for p in box) / (3 * len(box))
        lines = [(line, round(brightness)) for line in lines]
    xtest.escape()
    time.sleep(0.2)
    return lines


def read_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def test_context_menu_of_a_text_field(s):
    open(MENU_LOG, "a").close()
    show_auth_screen(s)
    xtest = XTest()
    try:
        editing = "Cu_t|_Copy|_Paste|_Delete|-|Select _All"
        focus_all = "const e = document.querySelector(arguments[0]); e.focus(); e.select();"
        clear = "getSelection().removeAllRanges(); document.activeElement.blur();"
        cases = [
            # (element, how it is prepared, the entries of its menu; "" is no menu at all)
            ("input[name=email]", focus_all, editing),
            ("input[name=password]", clear, editing),
            ("h1", clear, ""),
        ]
        for css, prepare, entries in cases:
            menus = menu_for(s, xtest, MENU_LOG, css, prepare)
            shown = [m[0] if isinstance(m, tuple) else m for m in menus]
            expect(shown == [entries], f"context menu of {css}: {menus}")
            # GTK's light menu would be near white; the window asks GTK for its dark look.
            expect(all(m[1] < 90 for m in menus if isinstance(m, tuple)), f"the menu of {css} is not dark: {menus}")
    finally:
        xtest.close()


WINDOW_TESTS = [test_tabs_follow_the_arrow_keys, test_text_inputs_show_a_focus_outline,
                test_create_account_with_an_alert_fits_the_window, test_code_step_lines_up_and_shows_focus,
                test_scroll_bars_use_the_line_colour,
                test_context_menu_of_a_text_field]
