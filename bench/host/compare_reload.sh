#!/usr/bin/env bash
# One reloadAllTimelines of a widget host with 1,000 placed toggle widgets over
# 50 instances, until every timeline is in, against curl --parallel fetching
# the same 1,000 status URLs from the same quib-sandbox servers. Runs
# alternate between the two; prints the medians, their ratio and the host's
# resident memory.
#
#   bench/host/compare_reload.sh [RUNS] [SANDBOXES]   (default 10 and 5)
#   CURL_PARALLEL_MAX=N sets curl's --parallel-max (default 50, curl's own).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUIB_BUILD_DIR:-$root/build}
runs=${1:-10}
sandboxes=${2:-5}
instances=50
placements=1000
parallel_max=${CURL_PARALLEL_MAX:-50}
sandbox=$build_dir/apps/sandbox/quib-sandbox
driver=$build_dir/bench/host/reload_driver
quib=$build_dir/apps/quib/quib
for program in "$sandbox" "$driver" "$quib"; do
  [[ -x $program ]] || { echo "missing $program (scripts/build quib quib-sandbox reload_driver)" >&2; exit 1; }
done
source "$root/bench/lib/whole_process.sh"
export QUIB_HOME=$work/home

bases=()
for _ in $(seq "$sandboxes"); do
  start_sandbox "$sandbox"
  bases+=("$base")
done

# 50 instances spread over the sandboxes; the toggle widgets round-robin over
# them, so each status URL below is fetched as often as the host fetches it.
: >"$work/curl.config"
for i in $(seq 0 $((instances - 1))); do
  base=${bases[$((i % sandboxes))]}
  [[ $base =~ ^http://127\.0\.0\.1:([0-9]+)/dns/control/$ ]] || { echo "unexpected URL $base" >&2; exit 1; }
  echo "sandbox-demo" | "$quib" --log /dev/null instances add --name "Server $i" \
    --host 127.0.0.1/dns --port "${BASH_REMATCH[1]}" --username admin --password-stdin >/dev/null
done
"$driver" place "$placements"
for p in $(seq 0 $((placements - 1))); do
  base=${bases[$(((p % instances) % sandboxes))]}
  printf 'url = "%sstatus"\noutput = "/dev/null"\n' "$base" >>"$work/curl.config"
done

run_curl() {
  curl -s -f -u admin:sandbox-demo --parallel --parallel-immediate --parallel-max "$parallel_max" \
    -K "$work/curl.config" 2>/dev/null
}

# The host times its own reloads (start-up and the first load are not part of
# it); curl is timed from the outside, process start included.
: >"$work/host.ns"
: >"$work/curl.ns"
run_curl  # warm-up
for _ in $(seq "$runs"); do
  "$driver" reload 1 >"$work/host.out"
  head -n 1 "$work/host.out" >>"$work/host.ns"
  time_into "$work/curl.ns" run_curl
done

host_median=$(median "$work/host.ns")
curl_median=$(median "$work/curl.ns")
field() { sed -n "s/^$1 //p" "$work/host.out"; }
awk -v h="$host_median" -v c="$curl_median" -v n="$runs" -v s="$sandboxes" -v pm="$parallel_max" \
    -v rec="$(field received)" -v ok="$(field with-status)" \
    -v rss="$(field rss-kb)" -v peak="$(field peak-rss-kb)" 'BEGIN {
  printf "runs each:                 %d (%d sandboxes, curl --parallel-max %d)\n", n, s, pm
  printf "timelines in (last run):   %d, %d with a status\n", rec, ok
  printf "host reload median:        %.1f ms\n", h / 1e6
  printf "curl --parallel median:    %.1f ms\n", c / 1e6
  printf "ratio host/curl:           %.2f\n", h / c
  printf "host resident memory:      %.1f MB (peak %.1f MB)\n", rss / 1024, peak / 1024
}'
