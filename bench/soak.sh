#!/usr/bin/env bash
# A long run under random faults: quib host with 1,000 placed toggle widgets
# over 50 servers on five HTTPS quib-sandbox processes, whose random faults
# (401, 500, garbage bodies, answers held past the time-out, dropped
# connections, another certificate) run for SECONDS. Meanwhile the web face
# must keep answering. Then the faults stop, every sandbox is given a known
# protection state, and every widget must show it. Fails when the web face
# stopped answering, when resident memory at the end is more than 10 % above
# what it was one minute into the faults, when file descriptors other than
# pooled connections were left open, or when a widget shows the wrong state.
#
#   bench/soak.sh [SECONDS]       (default 600; SOAK_SEED=N repeats a run's faults)
#   SOAK_RATE=0.3 sets how often a request draws a fault (default 0.25);
#   SOAK_KINDS='"drop","delay"' limits the kinds (default: all of them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QUIB_BUILD_DIR:-$root/build}
duration=${1:-600}
seed=${SOAK_SEED:-$((RANDOM * 32768 + RANDOM))}
rate=${SOAK_RATE:-0.25}
sandboxes=5
instances=50
placements=1000
sample_every=5
recovery_limit=240
sandbox=$build_dir/apps/sandbox/quib-sandbox
driver=$build_dir/bench/host/reload_driver
quib=$build_dir/apps/quib/quib
for program in "$sandbox" "$driver" "$quib"; do
  [[ -x $program ]] || { echo "soak: missing $program (scripts/build quib quib-sandbox reload_driver)" >&2; exit 1; }
done
command -v node >/dev/null || { echo "soak: node is needed to read the web face's JSON" >&2; exit 1; }
source "$root/bench/lib/whole_process.sh"
export QUIB_HOME=$work/home
mkdir -p "$QUIB_HOME"
chmod 700 "$QUIB_HOME"

say() { printf 'soak: %s\n' "$*"; }
fail() {
  printf 'soak: FAILED: %s\n' "$*" >&2
  [[ -f $work/host.err ]] && { echo "--- host's standard error (last lines):" >&2; tail -20 "$work/host.err" >&2; }
  exit 1
}

say "seed $seed, rate $rate, $duration s of faults, $placements placements"

# ---- servers, instances and placements ----
bases=()
for _ in $(seq "$sandboxes"); do
  start_sandbox "$sandbox" --tls
  bases+=("$base")
done
origin() { [[ $1 =~ ^(https://127\.0\.0\.1:[0-9]+)/ ]] && echo "${BASH_REMATCH[1]}"; }
control() { # control SANDBOX_INDEX METHOD PATH [BODY]
  local url
  url=$(origin "${bases[$1]}")/_sandbox/$3
  curl -sS -k -f --max-time 20 -u admin:sandbox-demo -X "$2" ${4:+--data "$4"} "$url" >/dev/null
}
for i in $(seq 0 $((instances - 1))); do
  b=${bases[$((i % sandboxes))]}
  [[ $b =~ ^https://127\.0\.0\.1:([0-9]+)/dns/control/$ ]] || fail "unexpected sandbox URL $b"
  id=$(echo "sandbox-demo" | "$quib" --log /dev/null instances add --name "Soak $i" \
    --host 127.0.0.1/dns --port "${BASH_REMATCH[1]}" --ssl --username admin --password-stdin \
    --skip-test)
  # The sandboxes' certificates are self-signed and trusted only once accepted.
  fingerprint=$("$quib" --log /dev/null instances test "$id" --json 2>/dev/null |
    sed -n 's/^ *"fingerprint" *: *"\([0-9A-F:]*\)".*/\1/p' || true)
  "$quib" --log /dev/null instances edit "$id" --trust-fingerprint "$fingerprint" >/dev/null
done
"$driver" place "$placements"

# ---- the host ----
# Only the first lines of its output are kept: under faults it prints a lot.
# SOAK_HOST_WRAPPER runs the host under a tool (e.g. "heaptrack -o /tmp/host").
${SOAK_HOST_WRAPPER:-} "$quib" --log "$work/host.log" host --listen 127.0.0.1:0 --min-reload 5 --provider-timeout 10 \
  > >(grep -m1 'http://' >"$work/host.head"; cat >/dev/null) 2>"$work/host.err" &
host_pid=$!
sandbox_pids+=("$host_pid")  # stopped with the sandboxes on exit

# Under a wrapper the host is a descendant of $host_pid: measure (and stop)
# the host itself, not the wrapper.
find_host() {
  local child
  for child in $(pgrep -P "$1"); do
    [[ $(readlink "/proc/$child/exe" 2>/dev/null) == "$(readlink -f "$quib")" ]] && { echo "$child"; return 0; }
    find_host "$child" && return 0
  done
  return 1
}
if [[ -n ${SOAK_HOST_WRAPPER:-} ]]; then
  for _ in $(seq 300); do
    wrapped=$(find_host "$host_pid") && break
    sleep 0.1
  done
  [[ -n ${wrapped:-} ]] || fail "quib host did not start under $SOAK_HOST_WRAPPER"
  host_pid=$wrapped
  sandbox_pids=("$host_pid" "${sandbox_pids[@]}")
fi

# The first line names the web face: a plain address, or a login link that
# carries a token; either way it starts with http://127.0.0.1:PORT.
link=
for _ in $(seq 300); do
  link=$(grep -o -m1 'http://127\.0\.0\.1:[0-9]*[^[:space:]]*' "$work/host.head" 2>/dev/null || true)
  [[ -n $link ]] && break
  kill -0 "$host_pid" 2>/dev/null || fail "quib host ended at start"
  sleep 0.1
done
[[ $link =~ ^(http://127\.0\.0\.1:[0-9]+) ]] || fail "no web face address in the host's first line"
face=${BASH_REMATCH[1]}
jar=$work/cookies
# Opening the link gives the session cookie (a plain address just gives the page).
curl -sS -f --max-time 20 -c "$jar" -b "$jar" -o /dev/null "$link" || fail "cannot open $link"

# Fetches the watch face's state into $work/state.json; false when the face
# does not answer within 10 s.
fetch_state() {
  curl -sS -f --max-time 10 -b "$jar" -o "$work/state.json" "$face/api/state" 2>>"$work/curl.err"
}

# Checks every placement against the expected protection per sandbox (a word
# per sandbox: on, off, or any). Prints how many are wrong and one example.
check_widgets() {
  node -e '
    const fs = require("fs");
    const state = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    const expected = process.argv[2].split(",");
    const sandboxes = expected.length;
    let wrong = 0, example = "";
    for (const p of state.placements) {
      const name = (p.instance && p.instance.display) || "";
      const m = /Soak (\d+)/.exec(name) || /Soak (\d+)/.exec(p.html);
      const want = m ? expected[Number(m[1]) % sandboxes] : "?";
      const shows = /Disabled/.test(p.html) ? "off" : /Enabled/.test(p.html) ? "on" : "none";
      const ok = want === "any" ? shows !== "none" : shows === want;
      if (!ok || p.problem || p.loading) {
        wrong++;
        if (!example) example = `${p.id}: wants ${want}, shows ${shows}, problem ${p.problem}`;
      }
    }
    if (state.placements.length !== Number(process.argv[3])) {
      wrong++; example = `${state.placements.length} placements shown`;
    }
    console.log(wrong + (example ? " " + example : ""));
  ' "$work/state.json" "$1" "$placements"
}

# Waits until every widget shows the expected states; false after LIMIT seconds.
wait_for_widgets() {
  local expected=$1 limit=$2 start=$SECONDS result= asked=$SECONDS
  while ((SECONDS - start < limit)); do
    # Widgets that show a status ask again only every few minutes: ask for them,
    # but not so often that a reload of every widget on a busy machine never
    # gets to finish before the next one.
    if ((SECONDS - asked >= 45)); then
      request_reload || true
      asked=$SECONDS
    fi
    if fetch_state; then
      result=$(check_widgets "$expected")
      [[ $result == 0 ]] && return 0
    fi
    sleep 2
  done
  say "after ${limit}s: ${result:-no answer} wrong"
  return 1
}

# Asks the host to reload every timeline, as any process may over its socket.
# (Widgets that show a status reload on their own only every few minutes.)
request_reload() {
  node -e '
    const s = require("net").connect(process.argv[1], () => s.end("reload\n"));
    s.on("error", (e) => { console.error(e.message); process.exit(1); });
  ' "$QUIB_HOME/host.sock"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status"; }
# "total sockets" open in the host.
fd_counts() {
  local total=0 sockets=0 target
  for fd in /proc/"$host_pid"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    total=$((total + 1))
    [[ $target == socket:* ]] && sockets=$((sockets + 1))
  done
  echo "$total $sockets"
}

start=$SECONDS
wait_for_widgets any 180 || fail "the widgets did not all show a state before the faults"
read -r fds_before sockets_before < <(fd_counts)
say "first load in $((SECONDS - start)) s; rss $(rss_kb) kB, fds $fds_before ($sockets_before sockets)"

# ---- faults ----
# Certificates are pinned on first contact above; a swap is an impostor now.
# Held answers outlast the API client's 60 s time-out.
for i in $(seq 0 $((sandboxes - 1))); do
  control "$i" POST chaos "{\"seed\":$((seed + i)),\"rate\":$rate,\"delayMs\":65000${SOAK_KINDS:+,\"kinds\":[$SOAK_KINDS]}}" ||
    fail "cannot start the faults on sandbox $i"
done
faults_start=$SECONDS
rss_minute=
samples=0
answered=0
max_answer_gap=0
last_answer=$SECONDS
while ((SECONDS - faults_start < duration)); do
  sleep "$sample_every"
  kill -0 "$host_pid" 2>/dev/null || fail "quib host ended during the faults"
  samples=$((samples + 1))
  request_reload || fail "the host's socket refused a reload request"
  if fetch_state; then
    answered=$((answered + 1))
    last_answer=$SECONDS
  elif ((SECONDS - last_answer > max_answer_gap)); then
    max_answer_gap=$((SECONDS - last_answer))
  fi
  if ((samples % 6 == 0)); then
    read -r fds sockets < <(fd_counts)
    say "$((SECONDS - faults_start)) s: rss $(rss_kb) kB, fds $fds ($sockets sockets)"
  fi
  if [[ -z $rss_minute ]] && ((SECONDS - faults_start >= 60)); then
    rss_minute=$(rss_kb)
    read -r fds_minute sockets_minute < <(fd_counts)
    say "one minute in: rss $rss_minute kB, fds $fds_minute ($sockets_minute sockets)"
  fi
done
[[ -n $rss_minute ]] || rss_minute=$(rss_kb)

drawn=
for i in $(seq 0 $((sandboxes - 1))); do
  url=$(origin "${bases[$i]}")/_sandbox/chaos
  drawn+=$(curl -sS -k -f --max-time 20 -u admin:sandbox-demo -X DELETE "$url" |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const d=JSON.parse(s).drawn;
      console.log(Object.entries(d).map(([k,v])=>k+"="+v).join(" "))})')$'\n'
done
say "faults drawn per sandbox:"
printf '  %s\n' "${drawn%$'\n'}"
((answered == samples)) || fail "the web face missed $((samples - answered)) of $samples checks (longest gap ${max_answer_gap}s)"

# ---- recovery: a known state per sandbox, shown by every widget ----
expected=()
for i in $(seq 0 $((sandboxes - 1))); do
  if ((i % 2)); then
    curl -sS -k -f --max-time 20 -u admin:sandbox-demo -X POST --data '{"enabled":false}' \
      "${bases[$i]}protection" >/dev/null || fail "cannot switch protection off on sandbox $i"
    expected+=(off)
  else
    expected+=(on)
  fi
done
recovery_start=$SECONDS
request_reload || fail "the host's socket refused a reload request"
want=$(IFS=,; echo "${expected[*]}")
wait_for_widgets "$want" "$recovery_limit" || fail "widgets did not show the servers' states after the faults"
say "every widget right $((SECONDS - recovery_start)) s after the faults stopped"

rss_end=$(rss_kb)
read -r fds_end sockets_end < <(fd_counts)
say "end: rss $rss_end kB, fds $fds_end ($sockets_end sockets)"
awk -v a="$rss_minute" -v b="$rss_end" 'BEGIN { printf "soak: rss end/minute-one: %.3f\n", b / a; exit !(b <= a * 1.10) }' ||
  fail "resident memory grew more than 10 % after the first minute ($rss_minute -> $rss_end kB)"
# Pooled connections come and go (at most six per server); every other
# descriptor (files, pipes, timers, the listening sockets) must be as before.
if ((fds_end - sockets_end != fds_before - sockets_before)); then
  ls -l "/proc/$host_pid/fd" >&2
  fail "non-socket descriptors: $((fds_before - sockets_before)) before the faults, $((fds_end - sockets_end)) after"
fi
((sockets_end <= sockets_before + 6 * sandboxes)) ||
  fail "sockets: $sockets_before before the faults, $sockets_end after"
say "ok"
