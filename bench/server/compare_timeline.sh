#!/usr/bin/env bash
# Whole-process cost of one timeline: `quib widget timeline ID --json` for a
# placed toggle widget against one quib-sandbox server, timed against curl
# fetching the same status from the same sandbox. Runs alternate between the
# two; prints both medians, their ratio and the median of the per-pair ratios.
#
#   bench/server/compare_timeline.sh [RUNS] [STORED]   (default 50 and 1: the
#   number of servers stored besides; the widget shows the first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUIB_BUILD_DIR:-$root/build}
runs=${1:-50}
stored=${2:-1}
sandbox=$build_dir/apps/sandbox/quib-sandbox
quib=${QUIB_BIN:-$build_dir/apps/quib/quib}  # QUIB_BIN: another build of quib to time
driver=$build_dir/bench/host/reload_driver
for program in "$sandbox" "$quib" "$driver"; do
  [[ -x $program ]] || { echo "missing $program (scripts/build quib-sandbox quib reload_driver)" >&2; exit 1; }
done
source "$root/bench/lib/whole_process.sh"

start_sandbox "$sandbox"
export QUIB_HOME=$work/home
port=${base#http://127.0.0.1:}
port=${port%%/*}
"$driver" servers "$stored" "$port"
id=$("$driver" place 1 1)

run_quib() { "$quib" --log /dev/null widget timeline "$id" --json >/dev/null; }
run_curl() { curl -s -f -u admin:sandbox-demo "${base}status" >/dev/null; }

# Both must work (and the widget must show a status) before anything is timed.
first=$("$quib" --log /dev/null widget timeline "$id" --json) ||
  { echo "quib widget timeline failed" >&2; exit 1; }
[[ $first == *'"status"'* ]] || { echo "quib widget timeline gave no status" >&2; exit 1; }
run_curl || { echo "curl failed" >&2; exit 1; }
for _ in 1 2 3; do run_quib; run_curl; done

compare_with_curl "$runs" "quib widget timeline" run_quib run_curl
