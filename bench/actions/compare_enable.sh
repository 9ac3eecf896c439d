#!/usr/bin/env bash
# Whole-process cost of one action: `quib intents run EnableProtectionAppIntent`
# against one quib-sandbox server, timed against curl sending the same request
# to the same sandbox. Runs alternate between the two so that drift in machine
# load hits both alike; prints the median of each and their ratio.
#
#   bench/actions/compare_enable.sh [RUNS]      (default 50; build dir from QUIB_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUIB_BUILD_DIR:-$root/build}
runs=${1:-50}
sandbox=$build_dir/apps/sandbox/quib-sandbox
quib=${QUIB_BIN:-$build_dir/apps/quib/quib}  # QUIB_BIN: another build of quib to time
for program in "$sandbox" "$quib"; do
  [[ -x $program ]] || { echo "missing $program (scripts/build quib-sandbox quib)" >&2; exit 1; }
done
source "$root/bench/lib/whole_process.sh"

start_sandbox "$sandbox"

# One configured server: the sandbox behind its /dns prefix. A data folder of
# our own, so no running host receives the reload requests.
export QUIB_HOME=$work/home
port=${base#http://127.0.0.1:}
port=${port%%/*}
echo sandbox-demo | "$quib" --log /dev/null instances add --name Bench --host 127.0.0.1/dns \
  --port "$port" --username admin --password-stdin >/dev/null

run_quib() { "$quib" --log /dev/null intents run EnableProtectionAppIntent >/dev/null; }
run_curl() {
  curl -s -f -u admin:sandbox-demo -X POST -H 'Content-Type: application/json' \
    -d '{"enabled":true}' "${base}protection" >/dev/null
}

# Both must work before anything is timed.
run_quib || { echo "quib intents run failed" >&2; exit 1; }
run_curl || { echo "curl failed" >&2; exit 1; }
for _ in 1 2 3; do run_quib; run_curl; done

compare_with_curl "$runs" "quib intents run" run_quib run_curl
