#!/usr/bin/env bash
# Installation checks, run by CTest from the build tree:
#
#   install_test.sh tree        BUILD_DIR SOURCE_DIR VERSION
#   install_test.sh completions BUILD_DIR SOURCE_DIR
#   install_test.sh package     BUILD_DIR SOURCE_DIR
#
# Each prints what it checks and exits 1 on the first group that fails.
set -uo pipefail

mode=$1 build=$2 source=$3 version=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# The files an install under PREFIX must put down, relative to DESTDIR.
expected_files() {
  local prefix=$1 zsh_dir unit_dir
  case $prefix in
    /usr) zsh_dir=share/zsh/vendor-completions ;;
    *) zsh_dir=share/zsh/site-functions ;;
  esac
  case $prefix in
    "$HOME/.local") unit_dir=share/systemd/user ;;
    *) unit_dir=lib/systemd/user ;;
  esac
  printf '%s\n' \
    "$prefix/bin/quib" \
    "$prefix/$unit_dir/quib-host.service" \
    "$prefix/share/bash-completion/completions/quib" \
    "$prefix/share/fish/vendor_completions.d/quib.fish" \
    "$prefix/share/locale/en/LC_MESSAGES/quib.mo" \
    "$prefix/share/man/man1/quib.1" \
    "$prefix/$zsh_dir/_quib" | LC_ALL=C sort
}

installed_files() {
  (cd "$1" && find . -type f -o -type l) | sed 's#^\.##' | LC_ALL=C sort
}

# The unit's ExecStart= must name the installed program and pass it options it
# knows; the host it starts writes only where the unit lets it. Run here as the
# service manager would (specifiers filled in, ExecStartPre= first), for a
# moment and without the web face.
unit_line() { sed -n "s/^$1=//p" "$2"; }
check_unit() {
  local root=$1 prefix=$2 unit
  unit=$(find "$root" -name quib-host.service)
  local -a exec_words
  read -r -a exec_words <<<"$(unit_line ExecStart "$unit")"
  if [[ ${exec_words[0]} != "$prefix/bin/quib" ]]; then
    fail "unit under $prefix starts ${exec_words[0]}, not $prefix/bin/quib"
    return
  fi
  # systemd's own reading of the unit, with the program at its staged place.
  if command -v systemd-analyze >/dev/null; then
    sed "s#$prefix/bin/quib#$root$prefix/bin/quib#" "$unit" >"$tmp/quib-host.service"
    local complaints
    complaints=$(systemd-analyze --man=no verify "$tmp/quib-host.service" 2>&1)
    if [[ -n $complaints ]]; then
      fail "systemd-analyze verify: $complaints"
      return
    fi
  fi

  local service_home=$tmp/service-home
  rm -rf "$service_home"
  mkdir -p "$service_home"
  specifiers() {
    local w
    for w in "$@"; do
      w=${w//%h/$service_home}
      w=${w//%S/$service_home/.local/state}
      printf '%s\n' "$w"
    done
  }
  local -a pre writable args
  read -r -a pre <<<"$(unit_line ExecStartPre "$unit")"
  pre[0]=${pre[0]#+}
  mapfile -t pre < <(specifiers "${pre[@]}")
  read -r -a writable <<<"$(unit_line ReadWritePaths "$unit")"
  mapfile -t writable < <(specifiers "${writable[@]}")
  mapfile -t args < <(specifiers "${exec_words[@]:1}")
  if ! "${pre[@]}"; then
    fail "the unit's ExecStartPre= failed"
    return
  fi
  if ! env -u QUIB_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$service_home" \
    "$root$prefix/bin/quib" "${args[@]}" --no-web --run-for 0.2 </dev/null >/dev/null 2>"$tmp/unit.err"; then
    fail "the unit's command line fails: $(head -c 500 "$tmp/unit.err")"
    return
  fi
  local file outside=()
  while IFS= read -r file; do
    local ok=0 dir
    for dir in "${writable[@]}"; do [[ $file == "$dir"/* ]] && ok=1; done
    ((ok)) || outside+=("$file")
  done < <(find "$service_home" -type f)
  if ((${#outside[@]})); then
    fail "the host wrote outside the unit's ReadWritePaths: ${outside[*]}"
    return
  fi
  local log=$service_home/.local/state/quib/host.log
  if [[ ! -f $log || $(stat -c %a "$log") != 600 ]]; then
    fail "the service's log is not at $log with mode 600"
    return
  fi
  pass "unit under $prefix runs $prefix/bin/quib, which writes only where the unit lets it"
}

tree() {
  export HOME=$tmp/home
  mkdir -p "$HOME"
  local prefix n=0
  for prefix in /usr/local /usr "$HOME/.local"; do
    n=$((n + 1))
    local root=$tmp/root$n
    if ! DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
      fail "cmake --install --prefix $prefix: $(tail -5 "$tmp/install.log")"
      continue
    fi
    if diff <(expected_files "$prefix") <(installed_files "$root") >"$tmp/diff"; then
      pass "install under $prefix puts down exactly the expected files"
    else
      fail "install under $prefix: expected (<) and installed (>) differ:
$(cat "$tmp/diff")"
    fi
    check_unit "$root" "$prefix"
  done

  # The installed program runs from the staged tree and finds its catalogues
  # there, not in the build tree: a catalogue changed only in the staged tree
  # must show.
  local root=$tmp/root1 quib=$tmp/root1/usr/local/bin/quib
  local out
  out=$("$quib" --version 2>&1)
  check "installed quib --version prints 'quib $version'" [ "$out" = "quib $version" ]
  out=$("$quib" --help 2>&1)
  check "installed quib --help shows the usage" grep -q '^Usage: quib' <<<"$out"

  sed '/^msgid "widget_dashboard"$/{n;s/.*/msgstr "Staged Dashboard"/}' "$source/po/en.po" >"$tmp/en.po"
  if ! grep -q 'Staged Dashboard' "$tmp/en.po"; then
    fail "po/en.po has no \"widget_dashboard\" entry to change"
  else
    msgfmt -o "$root/usr/local/share/locale/en/LC_MESSAGES/quib.mo" "$tmp/en.po"
    out=$(env -u QUIB_LOCALE_DIR LC_ALL=C QUIB_HOME="$tmp/data" "$quib" widget gallery 2>&1)
    check "installed quib reads the installed catalogues" grep -q 'Staged Dashboard' <<<"$out"
  fi
}

# A completion for COMMAND LINE (the last word is the one being completed).
bash_complete() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _quib_complete
    printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_script" "$@" | LC_ALL=C sort | paste -sd' '
}
zsh_complete() {
  zsh -c '
    # Stand-ins for the completion system: they print what they are offered.
    _describe() { local -a offered; offered=("${(@P)4}"); print -rl -- "${offered[@]%%:*}" }
    compadd() { local -a offered; offered=("${(@P)2}"); print -rl -- "${offered[@]}" }
    _files() { print -r -- "(files)" }
    source "$1" >/dev/null; shift
    words=("$@"); CURRENT=${#words}; PREFIX=${words[-1]}
    _quib' _ "$zsh_script" "$@" | while read -r w; do
      # _describe leaves filtering by the typed prefix to zsh.
      [[ $w == "${*: -1}"* || $w == "(files)" ]] && echo "$w"
    done | LC_ALL=C sort | paste -sd' '
}
fish_complete() {
  fish -c 'source $argv[1]; complete -C $argv[2]' "$fish_script" "$*" | cut -f1 | LC_ALL=C sort | paste -sd' '
}

completions() {
  local dir=$build/packaging/completions
  bash_script=$dir/quib zsh_script=$dir/_quib fish_script=$dir/quib.fish
  check "bash reads the bash completion" bash -n "$bash_script"
  check "zsh reads the zsh completion" zsh -n "$zsh_script"
  check "fish reads the fish completion" fish --no-execute "$fish_script"

  # words typed | what each shell must offer
  local cases=(
    "quib in|instances intents"
    "quib --home /tmp/x ins|instances"
    "quib instances a|add"
    "quib instances add --na|--name"
    "quib host --color-scheme |dark light"
    "quib --log f widget show --format j|json"
    "quib widget show --format json --snap|--snapshot"
  )
  local c words want got shell
  for c in "${cases[@]}"; do
    words=${c%%|*}
    want=${c#*|}
    read -r -a argv <<<"$words"
    [[ $words == *" " ]] && argv+=("")
    for shell in bash zsh fish; do
      if [[ $shell == fish ]]; then
        got=$(fish_complete "$words")
      else
        got=$("${shell}_complete" "${argv[@]}")
      fi
      check "$shell completes '$words' with '$want' (got '$got')" [ "$got" = "$want" ]
    done
  done

  hostile_help
}

# The generator reads another program's help: names that are not plain words
# are dropped, texts stay texts in every shell, and damaged help is refused.
hostile_help() {
  local fake=$tmp/fake
  local marker=$tmp/pwned
  cat >"$fake" <<EOF
#!/usr/bin/env bash
case "\$*" in
  --help)
    cat <<'HELP'
Usage: quib [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   It's "quoted" \\ and \$(touch $marker) \`touch $marker\`
  --evil\$(touch $marker) TEXT bad option name
  --mode TEXT:{ok,\$(touch $marker),fine}
                              choices with a command in them

Subcommands:
  good                        a plain one; it's fine: really
  \$(touch $marker)            a command as a name
  bad'quote                   a quote in a name
HELP
    ;;
  "good --help")
    printf 'Usage: quib good\n\nOptions:\n  --x TEXT                    text with :colons: and %%s\n' ;;
  *) exit 1 ;;
esac
EOF
  chmod +x "$fake"
  local out=$tmp/hostile
  if ! "$source/packaging/completions/generate" "$fake" quib "$out" 2>"$tmp/gen.err"; then
    fail "generator refused a help with odd names: $(cat "$tmp/gen.err")"
    return
  fi
  bash_script=$out/quib zsh_script=$out/_quib fish_script=$out/quib.fish
  check "hostile help: bash reads the script" bash -n "$bash_script"
  check "hostile help: zsh reads the script" zsh -n "$zsh_script"
  check "hostile help: fish reads the script" fish --no-execute "$fish_script"
  local shell got
  for shell in bash zsh fish; do
    if [[ $shell == fish ]]; then got=$(fish_complete "quib "); else got=$("${shell}_complete" quib ""); fi
    check "hostile help: $shell offers only the plain subcommand (got '$got')" [ "$got" = good ]
    if [[ $shell == fish ]]; then got=$(fish_complete "quib --mode "); else got=$("${shell}_complete" quib --mode ""); fi
    check "hostile help: $shell offers only the plain choices (got '$got')" [ "$got" = "fine ok" ]
    if [[ $shell == fish ]]; then got=$(fish_complete "quib --"); else got=$("${shell}_complete" quib --); fi
    check "hostile help: $shell drops the option with a command in its name (got '$got')" \
      [ "$got" = "--help --mode" ]
  done
  check "hostile help: no text of the help ran as a command" [ ! -e "$marker" ]
  check "hostile help: the fish description keeps its quotes" \
    grep -qF "It's \"quoted\" \\ and \$(touch" <(fish -c 'source $argv[1]; complete -C "quib --h"' "$fish_script")

  # Damaged help: each is refused, and nothing is written.
  local damaged=(
    "failing|exit 3"
    "oversized|trap '' PIPE; if [ \"\$*\" = --help ]; then printf 'Usage: quib\\n\\nSubcommands:\\n  x     y\\n'; yes '      padding' | head -c 400000; else printf 'Usage: x\\n'; fi 2>/dev/null; exit 0"
    "no subcommands|printf 'Usage: quib\\n\\nOptions:\\n  -h,--help   help\\n'"
    "endless nesting|printf 'Usage: quib\\n\\nSubcommands:\\n  again     and again\\n'"
  )
  local d what body
  for d in "${damaged[@]}"; do
    what=${d%%|*}
    body=${d#*|}
    printf '#!/usr/bin/env bash\n%s\n' "$body" >"$fake"
    rm -rf "$tmp/damaged"
    if "$source/packaging/completions/generate" "$fake" quib "$tmp/damaged" 2>/dev/null; then
      fail "damaged help ($what) was accepted"
    elif [[ -n $(ls -A "$tmp/damaged" 2>/dev/null) ]]; then
      fail "damaged help ($what) left files behind"
    else
      pass "damaged help ($what) is refused"
    fi
  done
}

package() {
  # cpack runs the build tree's install; hold the build lock so that it never
  # runs beside a build (scripts/build takes the same lock).
  exec 9>"${TMPDIR:-/tmp}/quib-build.lock"
  flock 9
  if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1; then
    fail "cpack: $(tail -5 "$tmp/cpack.log")"
    return
  fi
  exec 9>&-
  local deb
  deb=$(find "$tmp/package" -maxdepth 1 -name 'quib_*.deb')
  if [[ -z $deb ]]; then
    fail "cpack made no quib_*.deb"
    return
  fi
  local info
  info=$(dpkg-deb --info "$deb" 2>&1)
  check "dpkg-deb --info reads the package as quib $(dpkg-deb --field "$deb" Version)" \
    grep -q '^ Package: quib$' <<<"$info"
  local contents
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's#^\.##' | grep -v '/$' | LC_ALL=C sort)
  if diff <(expected_files /usr) <(echo "$contents") >"$tmp/diff"; then
    pass "the package holds exactly the files an install under /usr puts down"
  else
    fail "package contents: expected (<) and packaged (>) differ:
$(cat "$tmp/diff")"
  fi

  # Every shared library the program needs comes from a package the .deb
  # depends on.
  local depends lib path pkg
  depends=$(dpkg-deb --field "$deb" Depends)
  dpkg-deb -x "$deb" "$tmp/extracted"
  local missing=()
  while read -r lib; do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l {print $NF; exit}')
    [[ -n $path ]] || { missing+=("$lib (not found)"); continue; }
    pkg=""
    for candidate in "$path" "$(realpath "$path")" "/usr$path"; do
      pkg=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1)
      [[ -n $pkg ]] && break
    done
    [[ -n $pkg ]] || { missing+=("$lib (no package)"); continue; }
    [[ ", $depends," == *", $pkg "* || ", $depends," == *", $pkg,"* ]] || missing+=("$lib ($pkg)")
  done < <(objdump -p "$tmp/extracted/usr/bin/quib" | awk '$1 == "NEEDED" {print $2}')
  if ((${#missing[@]})); then
    fail "Depends ($depends) lacks the packages of: ${missing[*]}"
  else
    pass "Depends covers every shared library quib links ($depends)"
  fi
  check "the packaged unit starts /usr/bin/quib" \
    grep -q '^ExecStart=/usr/bin/quib ' "$tmp/extracted/usr/lib/systemd/user/quib-host.service"
}

case $mode in
  tree | completions | package) "$mode" ;;
  *)
    echo "usage: install_test.sh tree|completions|package BUILD_DIR SOURCE_DIR [VERSION]" >&2
    exit 2
    ;;
esac

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
