#!/usr/bin/env bash
# Whole-process cost of one status request: status_driver (the API client in a
# process of its own) against curl, on the same quib-sandbox. Runs alternate
# between the two so that drift in machine load hits both alike; prints the
# median of each and their ratio.
#
#   bench/server/compare_status.sh [RUNS]      (default 50; build dir from QUIB_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUIB_BUILD_DIR:-$root/build}
runs=${1:-50}
sandbox=$build_dir/apps/sandbox/quib-sandbox
driver=$build_dir/bench/server/status_driver
for program in "$sandbox" "$driver"; do
  [[ -x $program ]] || { echo "missing $program (scripts/build quib-sandbox status_driver)" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [[ -n $sandbox_pid ]]; then kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The demo credentials: the sandbox listens on loopback only.
"$sandbox" --listen 127.0.0.1:0 >"$work/sandbox.out" 2>/dev/null &
sandbox_pid=$!
base=
for _ in $(seq 100); do
  base=$(sed -n 's/^listening //p' "$work/sandbox.out")
  [[ -n $base ]] && break
  sleep 0.05
done
[[ -n $base ]] || { echo "quib-sandbox did not start" >&2; exit 1; }

# Nanoseconds now, in $stamp: bash's own clock when it has one (no extra
# process inside the timed span), else date.
take_stamp() {
  if [[ -n ${EPOCHREALTIME:-} ]]; then
    stamp=${EPOCHREALTIME/[.,]/}000
  else
    stamp=$(date +%s%N)
  fi
}

run_driver() { "$driver" "$base" admin sandbox-demo >/dev/null; }
run_curl() { curl -s -f -u admin:sandbox-demo "${base}status" >/dev/null; }

# Warm the page cache and the sandbox first.
for _ in 1 2 3; do run_driver; run_curl; done

: >"$work/driver.ns"
: >"$work/curl.ns"
for _ in $(seq "$runs"); do
  take_stamp; t0=$stamp; run_driver; take_stamp
  echo $((stamp - t0)) >>"$work/driver.ns"
  take_stamp; t0=$stamp; run_curl; take_stamp
  echo $((stamp - t0)) >>"$work/curl.ns"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
driver_median=$(median "$work/driver.ns")
curl_median=$(median "$work/curl.ns")
awk -v d="$driver_median" -v c="$curl_median" -v n="$runs" 'BEGIN {
  printf "runs each:            %d\n", n
  printf "status_driver median: %.2f ms\n", d / 1e6
  printf "curl median:          %.2f ms\n", c / 1e6
  printf "ratio driver/curl:    %.2f\n", d / c
}'
