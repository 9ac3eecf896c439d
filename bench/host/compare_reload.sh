#!/usr/bin/env bash
# One reload of 1,000 placed toggle widgets over 50 servers, against curl and
# libcurl fetching the same 1,000 status URLs from the same quib-sandbox
# servers, timed the same way on both sides:
#
#  (a) whole process: `reload_driver once` (a host process that starts, loads
#      every timeline and ends) against `curl --parallel --parallel-max N -K`
#      with the same number of transfers at once; runs alternate (which side
#      opens a pair alternates too), and the figure is the median of the
#      per-pair ratios of wall time; the CPU time of both sides is shown beside;
#  (b) in process: the host's reloadAllTimelines against a plain libcurl multi
#      loop in the same program (same URLs, same connection limits), as CPU
#      time of the process per timeline and per request; again pairs;
#  (c) resident memory at 1,000 placements: the driver's host after a reload,
#      and a real `quib host --no-web` (terminal face to /dev/null) once its
#      first timelines are in, and one with its web face and a page open; and
#      what that page is sent when it renames a server that one widget alone
#      shows (a reload of all in which that one widget changes);
#  (d) the curve over the number of stored servers (1, 10, 100, 1,000; the
#      placements always use at most the first 10): wall time of one reload
#      and CPU per timeline.
#
#   bench/host/compare_reload.sh [RUNS] [SANDBOXES]   (default 10 and 5)
#   STORED="1 10 100 1000" sets the curve's points.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUIB_BUILD_DIR:-$root/build}
runs=${1:-10}
sandboxes=${2:-5}
servers=50
placements=1000
stored_counts=${STORED:-1 10 100 1000}
sandbox=$build_dir/apps/sandbox/quib-sandbox
driver=$build_dir/bench/host/reload_driver
quib=$build_dir/apps/quib/quib
for program in "$sandbox" "$driver" "$quib"; do
  [[ -x $program ]] || { echo "missing $program (scripts/build quib-sandbox reload_driver quib)" >&2; exit 1; }
done
source "$root/bench/lib/whole_process.sh"

ports=()
for _ in $(seq "$sandboxes"); do
  start_sandbox "$sandbox"
  [[ $base =~ ^http://127\.0\.0\.1:([0-9]+)/dns/control/$ ]] || { echo "unexpected URL $base" >&2; exit 1; }
  ports+=("${BASH_REMATCH[1]}")
done
# The host's session runs at most 50 transfers at once and 6 to one server;
# curl 7 has only the first limit, so it gets what the two allow together.
parallel_max=$((6 * sandboxes < 50 ? 6 * sandboxes : 50))

# A data folder with COUNT stored servers and PLACED placements (1,000 unless
# given) over the first USED of them; writes the matching curl config to
# $home/curl.config.
make_home() {
  local count=$1 used=$2 placed=${3:-$placements} p
  home=$work/home-$count-$placed
  export QUIB_HOME=$home
  "$driver" servers "$count" "${ports[@]}"
  "$driver" place "$placed" "$used" >/dev/null
  : >"$home/curl.config"
  for p in $(seq 0 $((placements - 1))); do
    printf 'url = "http://127.0.0.1:%s/dns/control/status"\noutput = "/dev/null"\n' \
      "${ports[$(((p % used) % sandboxes))]}" >>"$home/curl.config"
  done
}

run_host() { "$driver" once; }
run_curl() {
  curl -s -f -u admin:sandbox-demo --parallel --parallel-immediate --parallel-max "$parallel_max" \
    -K "$QUIB_HOME/curl.config" 2>/dev/null
}
# Median of column $2 of file $1 (1-based).
median_of() { awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The first and third quartiles of column 1 of file $1 (nearest rank), "Q1 Q3".
quartiles_of() { sort -g "$1" | awk '{ v[NR] = $1 } END { q1 = int((NR + 3) / 4); q3 = int((3 * NR + 3) / 4); print v[q1], v[q3] }'; }

make_home "$servers" "$servers"
run_host || { echo "reload_driver once failed" >&2; exit 1; }
run_curl || { echo "curl failed" >&2; exit 1; }

# (a) whole process, paired; which side goes first alternates, so that neither
# always runs on servers the other has just warmed. Per pair: wall ns and CPU
# us of the host run, then the same of the curl run.
load_before=$(load_now)
: >"$work/pairs"
for run in $(seq "$runs"); do
  : >"$work/h.ns"; : >"$work/c.ns"; : >"$work/h.ns.cpu"; : >"$work/c.ns.cpu"
  if ((run % 2)); then
    time_into "$work/h.ns" run_host
    time_into "$work/c.ns" run_curl
  else
    time_into "$work/c.ns" run_curl
    time_into "$work/h.ns" run_host
  fi
  echo "$(cat "$work/h.ns") $(cat "$work/h.ns.cpu") $(cat "$work/c.ns") $(cat "$work/c.ns.cpu")" \
    >>"$work/pairs"
done
load_after=$(load_now)
awk '{ print $1 / $3 }' "$work/pairs" >"$work/ratios"
awk '$4 > 0 { print $2 / $4 }' "$work/pairs" >"$work/cpu.pair.ratios"

# (b) in process, paired: CPU per timeline and per request.
"$driver" cpu "$runs" "$servers" | sed -n 's/^pair //p' >"$work/cpu"
awk '{ print $1 / $2 }' "$work/cpu" >"$work/cpu.ratios"

# (c) memory after a reload.
"$driver" reload 1 >"$work/mem"
field() { sed -n "s/^$1 //p" "$work/mem"; }
placed_home=$QUIB_HOME
make_home "$servers" "$servers" 1
"$driver" reload 1 >"$work/mem.one"
heap_one=$(sed -n 's/^heap-kb //p' "$work/mem.one")
export QUIB_HOME=$placed_home
"$quib" --log /dev/null host --no-web --run-for 60 >/dev/null 2>&1 &
host_pid=$!
sleep 8  # its first timelines come in well within this on a quiet machine
quib_rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status")
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
# One more server, on a sandbox of its own, shown by one more widget. The page
# renames that server: the host reloads every timeline (a widget showing "the
# first server" may now show another), and that one widget alone changes.
start_sandbox "$sandbox"
[[ $base =~ ^http://127\.0\.0\.1:([0-9]+)/dns/control/$ ]] || { echo "unexpected URL $base" >&2; exit 1; }
renamed_server=$(echo sandbox-demo | "$quib" --log /dev/null instances add --name "Before" \
  --host 127.0.0.1/dns --port "${BASH_REMATCH[1]}" --username admin --password-stdin --skip-test |
  tail -n 1)
"$quib" --log /dev/null widget add ToggleProtectionWidget --family accessoryRectangular \
  --instance "$renamed_server" >/dev/null
# The same host with its web face and one page open: the page signs in through
# the link the host prints, then follows its event stream; once every timeline
# is in, it renames that server.
"$quib" --log /dev/null host --listen 127.0.0.1:0 --run-for 60 >"$work/web.out" 2>&1 &
host_pid=$!
page_rss=0
page_bytes=0
edit_bytes=
for _ in $(seq 50); do
  link=$(sed -n 's/^Web face: //p' "$work/web.out" | head -n 1)
  [[ -n $link ]] && break
  sleep 0.1
done
if [[ -n $link ]] && curl -s -c "$work/cookies" -o /dev/null "$link"; then
  origin=${link%%/\?token=*}
  curl -s -N -b "$work/cookies" "$origin/events" >"$work/events" &
  page_pid=$!
  sleep 8
  page_rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status")
  # The page's token, from the page itself, as its script reads it.
  token=$(curl -s -b "$work/cookies" "$origin/" | sed -n 's/.*name="quib-token" content="\([^"]*\)".*/\1/p')
  before_edit=$(wc -c <"$work/events")
  page_bytes=$before_edit
  read -r edit_status edit_answer < <(curl -s -o /dev/null -w '%{http_code} %{size_download}\n' \
    -b "$work/cookies" -H "X-Quib-Token: $token" -H "Origin: $origin" \
    -H "Content-Type: application/json" -d '{"name":"After"}' -X PATCH \
    "$origin/api/servers/$renamed_server")
  sleep 4  # the reload that follows comes in well within this
  if [[ $edit_status == 200 ]]; then
    edit_events=$(($(wc -c <"$work/events") - before_edit))
    edit_bytes=$((edit_answer + edit_events))
  else
    echo "renaming the server answered $edit_status; no figure for one changed widget" >&2
  fi
  kill "$page_pid" 2>/dev/null || true
  wait "$page_pid" 2>/dev/null || true
else
  echo "the web face did not come up; no figure with a page open" >&2
fi
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true

awk -v n="$runs" -v s="$sandboxes" -v pm="$parallel_max" \
    -v hw="$(median_of "$work/pairs" 1)" -v cw="$(median_of "$work/pairs" 3)" \
    -v rw="$(median_of "$work/ratios" 1)" -v rq="$(quartiles_of "$work/ratios")" \
    -v hu="$(median_of "$work/pairs" 2)" -v cu="$(median_of "$work/pairs" 4)" \
    -v ru="$(median_of "$work/cpu.pair.ratios" 1)" -v lb="$load_before" -v la="$load_after" \
    -v hc="$(median_of "$work/cpu" 1)" -v cc="$(median_of "$work/cpu" 2)" \
    -v rc="$(median_of "$work/cpu.ratios" 1)" \
    -v rec="$(field received)" -v ok="$(field with-status)" \
    -v rss="$(field rss-kb)" -v peak="$(field peak-rss-kb)" -v qrss="$quib_rss" -v prss="$page_rss" -v pbytes="$page_bytes" \
    -v heap="$(field heap-kb)" -v heap1="$heap_one" -v np="$placements" -v eb="${edit_bytes:--1}" -v ea="${edit_answer:-0}" -v ee="${edit_events:-0}" 'BEGIN {
  printf "pairs:                               %d (%d sandboxes, %d transfers at once)\n", n, s, pm
  printf "(a) whole process, host run median:  %.1f ms\n", hw / 1e6
  printf "    curl --parallel median:          %.1f ms\n", cw / 1e6
  split(rq, q, " ")
  printf "    median of per-pair ratios:       %.2f (half of the pairs between %.2f and %.2f)\n", rw, q[1], q[2]
  printf "    CPU, host run / curl run median: %.1f ms / %.1f ms, per-pair ratio %.2f\n", hu / 1e3, cu / 1e3, ru
  printf "    load (1, 5, 15 min):             %s -> %s\n", lb, la
  printf "(b) in process, host CPU/timeline:   %.1f us\n", hc
  printf "    plain libcurl loop CPU/request:  %.1f us\n", cc
  printf "    median of per-pair ratios:       %.2f\n", rc
  printf "(c) timelines in: %d, %d with a status; resident memory %.1f MB (peak %.1f MB)\n", rec, ok, rss / 1024, peak / 1024
  printf "    heap in use %.1f MB; per placement beyond a host of one: %.1f KB\n", heap / 1024, (heap - heap1) / (np - 1)
  printf "    quib host --no-web resident memory: %.1f MB\n", qrss / 1024
  printf "    quib host, web face, one page open: %.1f MB (the page was sent %.0f KB)\n", prss / 1024, pbytes / 1024
  if (eb >= 0) printf "    sent to the page for a reload of all in which one widget changed: %.1f KB (the answer to its edit %.1f KB, events %.1f KB)\n", eb / 1024, ea / 1024, ee / 1024
}'

# (d) the curve over the stored servers.
echo "(d) stored servers: reload median (wall), host CPU per timeline (median)"
for count in $stored_counts; do
  used=$((count < 10 ? count : 10))
  make_home "$count" "$used"
  "$driver" reload "$runs" | grep -E '^[0-9]+$' >"$work/curve.ns"
  "$driver" cpu "$runs" "$used" | sed -n 's/^pair //p' >"$work/curve.cpu"
  wall=$(median_of "$work/curve.ns" 1)
  cpu=$(median_of "$work/curve.cpu" 1)
  echo "$count $wall $cpu" >>"$work/curve"
  awk -v c="$count" -v w="$wall" -v u="$cpu" 'BEGIN { printf "    %5d: %7.1f ms  %6.1f us\n", c, w / 1e6, u }'
done
awk '$1 == 10 { w10 = $2; c10 = $3 } $1 == 1000 { w1000 = $2; c1000 = $3 }
  END { if (w10 && w1000) printf "    1,000 against 10: wall %.2f, CPU %.2f\n", w1000 / w10, c1000 / c10 }' "$work/curve"
