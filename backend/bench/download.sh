#!/usr/bin/env bash
# scripts/bench download: builds the benchmark in BUILD_DIR and runs it (curl and openssl are
# the baselines; both come with scripts/setup).
set -euo pipefail
build="${1:?usage: download.sh BUILD_DIR}"
cmake --build "$build" -j6 --target bench_download bench_task >/dev/null
bin="$(find "$build" -name bench_download -type f -perm -u+x | head -1)"
task_bin="$(find "$build" -name bench_task -type f -perm -u+x | head -1)"
cd "$(mktemp -d)"
trap 'rm -rf "$PWD"' EXIT
"$bin"
# The whole task against the tools doing its plain work (task_bench.cpp).
"$task_bin"
