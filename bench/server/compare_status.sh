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

compare_with_curl "$runs" "status_driver" run_driver run_curl
