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

# One configured server: the sandbox behind its /dns prefix. A data folder of
# our own, so no running host receives the reload requests.
export QUIB_HOME=$work/home
port=${base#http://127.0.0.1:}
port=${port%%/*}
echo sandbox-demo | "$quib" --log /dev/null instances add --name Bench --host 127.0.0.1/dns \
  --port "$port" --username admin --password-stdin >/dev/null

take_stamp() {
  if [[ -n ${EPOCHREALTIME:-} ]]; then
    stamp=${EPOCHREALTIME/[.,]/}000
  else
    stamp=$(date +%s%N)
  fi
}

run_quib() { "$quib" --log /dev/null intents run EnableProtectionAppIntent >/dev/null; }
run_curl() {
  curl -s -f -u admin:sandbox-demo -X POST -H 'Content-Type: application/json' \
    -d '{"enabled":true}' "${base}protection" >/dev/null
}

# Both must work before anything is timed.
run_quib || { echo "quib intents run failed" >&2; exit 1; }
run_curl || { echo "curl failed" >&2; exit 1; }
for _ in 1 2 3; do run_quib; run_curl; done

: >"$work/quib.ns"
: >"$work/curl.ns"
for _ in $(seq "$runs"); do
  take_stamp; t0=$stamp; run_quib; take_stamp
  echo $((stamp - t0)) >>"$work/quib.ns"
  take_stamp; t0=$stamp; run_curl; take_stamp
  echo $((stamp - t0)) >>"$work/curl.ns"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
quib_median=$(median "$work/quib.ns")
curl_median=$(median "$work/curl.ns")
awk -v q="$quib_median" -v c="$curl_median" -v n="$runs" 'BEGIN {
  printf "runs each:               %d\n", n
  printf "quib intents run median: %.2f ms\n", q / 1e6
  printf "curl median:             %.2f ms\n", c / 1e6
  printf "ratio quib/curl:         %.2f\n", q / c
}'
