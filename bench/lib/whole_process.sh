# Shared by the whole-process comparisons in bench/: a scratch folder and the
# sandboxes they start (both cleaned up on exit), a clock, and medians.
# Source it after setting `root`; it needs curl.

command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

work=$(mktemp -d)
sandbox_pids=()
cleanup() {
  local pid
  for pid in "${sandbox_pids[@]+"${sandbox_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sandbox_pids[@]+"${sandbox_pids[@]}"}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts quib-sandbox on a free loopback port (demo credentials), with any
# further arguments (--tls), and sets $base to the API's base URL it prints.
start_sandbox() {
  local program=$1 out
  shift
  out=$(mktemp "$work/sandbox.XXXXXX")
  "$program" --listen 127.0.0.1:0 "$@" >"$out" 2>/dev/null &
  sandbox_pids+=($!)
  base=
  for _ in $(seq 100); do
    base=$(sed -n 's/^listening //p' "$out")
    [[ -n $base ]] && return 0
    sleep 0.05
  done
  echo "quib-sandbox did not start" >&2
  exit 1
}

# Nanoseconds now, in $stamp: bash's own clock when it has one (no extra
# process inside the timed span), else date.
take_stamp() {
  if [[ -n ${EPOCHREALTIME:-} ]]; then
    stamp=${EPOCHREALTIME/[.,]/}000
  else
    stamp=$(date +%s%N)
  fi
}

# The CPU time, user and system, that this shell's finished children have used,
# in microseconds, in $children_us. Read with the `times` builtin into a file:
# no process is started, and a command substitution would fork a child that
# counts from zero. (The `time` keyword around the command would add one or two
# milliseconds to the timed span.)
children_cpu() {
  local self user system
  times >"$work/times"
  { read -r self; read -r user system; } <"$work/times"
  cpu_field_us "$user"; children_us=$field_us
  cpu_field_us "$system"; children_us=$((children_us + field_us))
}
# "1m2.345s" -> 62345000 in $field_us
cpu_field_us() {
  local minutes=${1%%m*} rest=${1#*m}
  rest=${rest%s}
  field_us=$(( (minutes * 60 + 10#${rest%.*}) * 1000000 + 10#${rest#*.} * 1000 ))
}

# Appends the nanoseconds one run of the command takes to FILE, and the CPU
# time it used (user and system, in microseconds) to FILE.cpu; the CPU time is
# read outside the timed span.
time_into() {
  local file=$1 t0 before
  shift
  children_cpu; before=$children_us
  take_stamp; t0=$stamp; "$@"; take_stamp
  echo $((stamp - t0)) >>"$file"
  children_cpu
  echo $((children_us - before)) >>"$file.cpu"
}

# The load averages, as uptime prints them.
load_now() { uptime | sed 's/.*load average: //'; }

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mean() { awk '{ s += $1 } END { print NR ? s / NR : 0 }' "$1"; }

# Runs the command (a function name) and curl's command in turn RUNS times,
# timing each, then prints both medians, their ratio, and the median of the
# per-pair ratios (each run against the curl run right after it, so that a
# burst of load on the machine hits both sides of a pair); LABEL names the first.
# Then the mean CPU time of each side and their ratio (CPU time is what a busy
# machine disturbs least), and the load averages before and after.
#   compare_with_curl RUNS LABEL COMMAND CURL_COMMAND
compare_with_curl() {
  local runs=$1 label=$2 command=$3 curl_command=$4
  : >"$work/ours.ns"
  : >"$work/curl.ns"
  : >"$work/ours.ns.cpu"
  : >"$work/curl.ns.cpu"
  local load_before
  load_before=$(load_now)
  for _ in $(seq "$runs"); do
    time_into "$work/ours.ns" "$command"
    time_into "$work/curl.ns" "$curl_command"
  done
  paste -d ' ' "$work/ours.ns" "$work/curl.ns" | awk '{ print $1 / $2 }' >"$work/pair.ratios"
  awk -v o="$(median "$work/ours.ns")" -v c="$(median "$work/curl.ns")" -v n="$runs" \
      -v p="$(median "$work/pair.ratios")" -v label="$label" \
      -v oc="$(mean "$work/ours.ns.cpu")" -v cc="$(mean "$work/curl.ns.cpu")" \
      -v before="$load_before" -v after="$(load_now)" 'BEGIN {
    printf "%-26s %d\n", "runs each:", n
    printf "%-26s %.2f ms\n", label " median:", o / 1e6
    printf "%-26s %.2f ms\n", "curl median:", c / 1e6
    printf "%-26s %.2f\n", "ratio " label "/curl:", o / c
    printf "%-26s %.2f\n", "median of pair ratios:", p
    printf "%-26s %.2f ms\n", label " CPU (mean):", oc / 1e3
    printf "%-26s %.2f ms\n", "curl CPU (mean):", cc / 1e3
    printf "%-26s %.2f\n", "CPU ratio " label "/curl:", (cc > 0 ? oc / cc : 0)
    printf "%-26s %s -> %s\n", "load (1, 5, 15 min):", before, after
  }'
}
