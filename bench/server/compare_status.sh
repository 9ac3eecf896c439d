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
source "$root/bench/lib/whole_process.sh"

start_sandbox "$sandbox"

run_driver() { "$driver" "$base" admin sandbox-demo >/dev/null; }
run_curl() { curl -s -f -u admin:sandbox-demo "${base}status" >/dev/null; }

# Warm the page cache and the sandbox first.
for _ in 1 2 3; do run_driver; run_curl; done

: >"$work/driver.ns"
: >"$work/curl.ns"
for _ in $(seq "$runs"); do
  time_into "$work/driver.ns" run_driver
  time_into "$work/curl.ns" run_curl
done

driver_median=$(median "$work/driver.ns")
curl_median=$(median "$work/curl.ns")
awk -v d="$driver_median" -v c="$curl_median" -v n="$runs" 'BEGIN {
  printf "runs each:            %d\n", n
  printf "status_driver median: %.2f ms\n", d / 1e6
  printf "curl median:          %.2f ms\n", c / 1e6
  printf "ratio driver/curl:    %.2f\n", d / c
}'
