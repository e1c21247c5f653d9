#!/usr/bin/env bash
# backend/bench/app.sh BUILD_DIR: start-up time and memory of the application against a bare
# WebKitGTK program showing the same page (nine launches each, interleaved in pairs whose order
# alternates, under Xvfb; the ratios are medians of the pairs' ratios, with their spread), and the
# round trip of installer_tasks calls from the page: the median of 1,000 back-to-back calls, each
# the time between the arrivals of two successive calls at the back end (microsecond clock), in
# five rounds, each paired with the bare program's round trip (answered at once, on the thread
# that receives the call): the least a call through this web view costs on this machine.
# Prints "key: value" lines.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: app.sh BUILD_DIR}" && pwd)"
cmake --build "$build" -j6 --target orvane-hub minimal_webview >/dev/null

# The page the application embeds (the build builds it), or the placeholder it fell back to.
page="$build/page"
[ -f "$page/index.html" ] || page="$root/backend/shell-placeholder"

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display" NO_AT_BRIDGE=1
mkdir -p "$work/keyring"

# Every launch inside one private D-Bus session with an unlocked throwaway keyring, as a desktop
# session has: without a bus, each launch would start a bus of its own that outlives it.
HOME="$work/keyring" XDG_DATA_HOME="$work/keyring" dbus-run-session -- bash -c '
  eval "$(printf bench | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  eval "$(printf bench | gnome-keyring-daemon --start --components=secrets)" >/dev/null
  keyring="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    sed -n "s/.*uint32 //p")"
  python3 - "$@"
  status=$?
  [ -n "$keyring" ] && kill "$keyring" 2>/dev/null
  exit $status
' app-bench "$build/orvane-hub" "$build/src/shell/minimal_webview" "$page" "$work" <<'PY'
import json, os, signal, socket, statistics, subprocess, sys, time, urllib.error, urllib.request

app, minimal, page, work = sys.argv[1:5]
RUNS = int(os.environ.get("ORVANE_BENCH_RUNS", "9"))
ROUNDTRIP_ROUNDS = int(os.environ.get("ORVANE_BENCH_ROUNDTRIP_ROUNDS", "5"))


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def stop(proc):
    pids = descendants(proc.pid)
    for p in reversed(pids):
        try:
            os.kill(p, signal.SIGTERM)
        except OSError:
            pass
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


def one_run(argv, n):
    home = os.path.join(work, f"home-{os.path.basename(argv[0])}-{n}")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               ORVANE_TRACE_FIRST_COMMAND="1")
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    first = None
    deadline = time.time() + 30
    while time.time() < deadline:
        line = proc.stderr.readline()
        if not line:
            break
        if line.startswith("orvane-first-command "):
            first = int(line.split()[1])
            break
    if first is None:
        stop(proc)
        raise SystemExit(f"{argv[0]}: no command from the page")
    time.sleep(2.0)  # let the page settle before measuring memory
    memory = pss_kib(descendants(proc.pid))
    stop(proc)
    return (first - start) / 1e6, memory / 1024.0


def spread(values):
    return f"{min(values):.3f}-{max(values):.3f}"


print(f"load_before: {' '.join(open('/proc/loadavg').read().split()[:3])}")
results = {"app": ([], []), "minimal": ([], [])}
programs = (("app", [app]), ("minimal", [minimal, page]))
for n in range(RUNS):
    for name, argv in (programs if n % 2 == 0 else programs[::-1]):
        ms, mib = one_run(argv, n)
        results[name][0].append(ms)
        results[name][1].append(mib)

for name in ("app", "minimal"):
    print(f"{name}_start_runs_ms: {' '.join(f'{v:.0f}' for v in results[name][0])}")
    print(f"{name}_memory_runs_mib: {' '.join(f'{v:.1f}' for v in results[name][1])}")
    print(f"{name}_start_ms: {statistics.median(results[name][0]):.1f}")
    print(f"{name}_memory_mib: {statistics.median(results[name][1]):.1f}")
start_ratios = [a / m for a, m in zip(results["app"][0], results["minimal"][0])]
memory_ratios = [a / m for a, m in zip(results["app"][1], results["minimal"][1])]
print(f"launches: {RUNS}")
print(f"start_ratio: {statistics.median(start_ratios):.3f}")
print(f"start_ratio_spread: {spread(start_ratios)}")
print(f"memory_ratio: {statistics.median(memory_ratios):.3f}")
print(f"memory_ratio_spread: {spread(memory_ratios)}")

# Round trip of installer_tasks from the page, through WebDriver's script execution.
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
home = os.path.join(work, "home-roundtrip")
os.makedirs(home)
env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", ORVANE_WEBDRIVER="1",
           ORVANE_TRACE_COMMANDS="1")
trace_path = os.path.join(work, "commands.trace")
trace = open(trace_path, "w")
driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=subprocess.DEVNULL, stderr=trace)


def wd(method, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read()).get("value")
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {path}: {e.read().decode(errors='replace')}") from None


try:
    for _ in range(100):
        try:
            wd("GET", "/status")
            break
        except OSError:
            time.sleep(0.1)
    sid = wd("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": app, "args": []}}}})["sessionId"]
    for _ in range(150):
        try:
            if wd("POST", f"/session/{sid}/execute/sync", {"script": "return !!window.__ORVANE__", "args": []}):
                break
        except RuntimeError:
            pass  # no page yet
        time.sleep(0.1)
    # The page's clock is coarsened, too coarse for one call; the back end stamps each call's
    # arrival instead. The page sends the next call as soon as an answer arrives, so the time
    # between two arrivals is one whole round trip as the page sees it.
    calls = 1001

    def app_round():
        trace.flush()
        seen = sum(1 for _ in open(trace_path))
        elapsed_ms = wd("POST", f"/session/{sid}/execute/async", {"script": """
            const done = arguments[0];
            (async () => {
              const t = performance.now();
              for (let i = 0; i < %d; i++) await window.__ORVANE__.invoke('installer_tasks');
              done(performance.now() - t);
            })().catch((e) => done(-1));
        """ % calls, "args": []})
        if elapsed_ms is None or elapsed_ms < 0:
            raise SystemExit("the page's installer_tasks calls failed")
        trace.flush()
        lines = [line.split() for line in list(open(trace_path))[seen:]
                 if line.startswith(("orvane-command ", "orvane-answer "))]
        stamps = [int(v) for k, v in lines if k == "orvane-command"][-calls:]
        # Calls go one at a time, so each call's answer is the first one traced after it arrived.
        answers = [int(v) for k, v in lines if k == "orvane-answer"]
        backend = []
        j = 0
        for arrived in stamps:
            while j < len(answers) and answers[j] < arrived:
                j += 1
            if j < len(answers):
                backend.append((answers[j] - arrived) / 1000.0)
        if len(stamps) < calls:
            raise SystemExit(f"only {len(stamps)} traced calls")
        intervals = sorted((b - a) / 1000.0 for a, b in zip(stamps, stamps[1:]))
        return intervals, elapsed_ms * 1000.0 / calls, statistics.median(backend)

    # The floor: the bare program answering each call at once on the thread that receives it.
    def minimal_round():
        out = subprocess.run([minimal, page], env=dict(os.environ, ORVANE_BENCH_ROUNDTRIP=str(calls)),
                             capture_output=True, text=True, timeout=120).stdout
        for line in out.splitlines():
            if line.startswith("minimal_roundtrip_us "):
                return float(line.split()[1])
        raise SystemExit("the bare program measured no round trip")

    app_medians, floor_medians, ratios, page_means, backends, all_intervals = [], [], [], [], [], []
    for n in range(ROUNDTRIP_ROUNDS):
        if n % 2:
            floor = minimal_round()
        intervals, page_mean, backend_us = app_round()
        if not n % 2:
            floor = minimal_round()
        app_medians.append(statistics.median(intervals))
        floor_medians.append(floor)
        ratios.append(app_medians[-1] / floor)
        page_means.append(page_mean)
        backends.append(backend_us)
        all_intervals += intervals
    all_intervals.sort()
    print(f"roundtrip_calls: {calls - 1} x {ROUNDTRIP_ROUNDS}")
    print(f"roundtrip_us: {statistics.median(app_medians):.0f}")
    print(f"roundtrip_us_runs: {' '.join(f'{v:.0f}' for v in app_medians)}")
    print(f"roundtrip_us_spread: {all_intervals[len(all_intervals) // 10]:.0f}-{all_intervals[len(all_intervals) * 9 // 10]:.0f} (10th-90th percentile)")
    print(f"roundtrip_page_mean_us: {statistics.median(page_means):.0f}")
    # The back end's share: from the call's arrival to its answer handed to the web view.
    print(f"roundtrip_backend_us: {statistics.median(backends):.0f}")
    print(f"roundtrip_floor_us: {statistics.median(floor_medians):.0f}")
    print(f"roundtrip_floor_ratio: {statistics.median(ratios):.2f}")
    print(f"roundtrip_floor_ratio_spread: {min(ratios):.2f}-{max(ratios):.2f}")
    try:
        wd("DELETE", f"/session/{sid}")
    except RuntimeError:
        pass
finally:
    driver.terminate()
    driver.wait(5)
    trace.close()
print(f"load_after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
PY
