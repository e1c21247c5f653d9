"""The window against a hostile page: deep bridge messages and local listeners on the asset host."""
import http.server
import socket
import threading
import time

from harness import ORIGIN, expect, x_window


def post_raw(s, text):
    """Posts `text` to the bridge as the injected script would, and gives the raw reply (or the error)."""
    return s.call("POST", "/execute/async", {"script": """
        const [text, done] = arguments;
        window.webkit.messageHandlers.orvane.postMessage(text).then(
            (reply) => done({ reply }), (e) => done({ error: String(e) }));
    """, "args": [text]})


def test_deeply_nested_message(s):
    # About 200 KB, far under the size cap: once enough to overflow the stack and end the window.
    for what, args in [("arrays", "[" * 100000 + "]" * 100000),
                       ("objects", '{"a":' * 60000 + "1" + "}" * 60000)]:
        message = '{"id":7,"cmd":"installer_tasks","args":' + args + "}"
        answer = post_raw(s, message)
        expect("reply" in answer, f"{what}: no reply: {answer}")
        expect('"ok":false' in answer["reply"] and "malformed bridge message" in answer["reply"],
               f"{what}: not refused as malformed: {answer['reply'][:200]}")
    expect(x_window("Orvane Hub (Staging)") is not None, "the window is gone")
    expect(s.invoke("app_info")["ok"], "the bridge no longer answers")


class _Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):  # noqa: N802 - the server's naming
        _Recorder.hits.append(self.path)
        body = b"<html><body>local listener</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class _DualStackServer(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def test_local_listener_on_the_asset_host(s):
    start = s.url()
    expect(start.startswith(ORIGIN + "/"), f"the page is at {start}")
    _Recorder.hits = []
    server = _DualStackServer(("::", 0), _Recorder)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        for target in [f"http://orvane.localhost:{port}/", f"https://orvane.localhost:{port}/",
                       f"http://127.0.0.1:{port}/", f"orvane://orvane.localhost:{port}/"]:
            s.script("window.location.href = arguments[0];", target)
            time.sleep(0.8)
            now = s.url()
            expect(now == start, f"navigated to {target!r}: now at {now}")
        expect(_Recorder.hits == [], f"the local listener was reached: {_Recorder.hits}")
        expect(s.script("return !!window.__ORVANE__ && document.readyState === 'complete'"), "the page is gone")
    finally:
        server.shutdown()
        server.server_close()


# Run in order in one shared application run.
WINDOW_TESTS = [test_deeply_nested_message, test_local_listener_on_the_asset_host]
