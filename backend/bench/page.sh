#!/usr/bin/env bash
# backend/bench/page.sh BUILD_DIR: the page's cost while an installation runs, in the real window
# under Xvfb against the development server with 256 MiB packages (page_bench.py tells the figures):
#   poll_cpu_ms_per_s_*   web-process CPU time per second on My Products and on Downloads
#   page_floor_ratio_*    each screen over the floor page of test builds, in the same run
#   install_to_queued_ms  median of 20 times from pressing Install to the card showing "Queued"
# BUILD_DIR may also be a folder holding only an orvane-hub executable (built with tests, so that
# it carries the floor page), which is measured as it is: for comparing two builds' pages.
# Prints "key: value" lines.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: page.sh BUILD_DIR}" && pwd)"
cd "$root"
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j"${ORVANE_JOBS:-6}" --target orvane-hub >/dev/null
fi
for tool in Xvfb WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "page bench: $tool is missing (run scripts/setup)" >&2; exit 1; }
done

origin="$(scripts/server-origin)"
ca="$root/devserver/.data/ca.pem"
if curl -s -o /dev/null --max-time 2 --cacert "$ca" "$origin/" 2>/dev/null; then
  echo "page bench: a server already answers at $origin; stop it (the benchmark starts its own with 256 MiB packages)" >&2
  exit 1
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "page bench: building the 256 MiB packages" >&2
ORVANE_DEV_PACKAGE_BYTES=268435456 scripts/devserver --test-control >"$work/devserver.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  curl -s -o /dev/null --max-time 2 --cacert "$ca" "$origin/" 2>/dev/null && break
  sleep 0.2
done
curl -s -o /dev/null --max-time 2 --cacert "$ca" "$origin/" || { cat "$work/devserver.log" >&2; exit 1; }

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

mkdir -p "$work/home" "$work/root"
export DISPLAY=":$display" NO_AT_BRIDGE=1 HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" XDG_CONFIG_HOME="$work/home/config" ORVANE_TEST_ROOT="$work/root" \
  ORVANE_BENCH_SERVER="$origin"
mkdir -p "$work/runtime" && chmod 700 "$work/runtime" && export XDG_RUNTIME_DIR="$work/runtime"
# A private D-Bus session with an unlocked throwaway keyring, as scripts/e2e has, so saving the
# sign-in does not wait for a keyring that is not there.
dbus-run-session -- bash -c '
  eval "$(printf bench | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  eval "$(printf bench | gnome-keyring-daemon --start --components=secrets)" >/dev/null
  exec python3 "$0" "$1"
' "$root/backend/bench/page_bench.py" "$build" 2>"$work/session.log" || {
  status=$?
  grep -v -e "^dbus-daemon" -e "SpiRegistry" "$work/session.log" | tail -20 >&2
  exit $status
}
