#!/usr/bin/env bash
# Installs the Debian packages listed in a package list (default deps/packages.txt) that are not
# installed yet. Used by test.sh, demo.sh and tests/fuzz/run.sh; safe to run again.
#
#   deps/install.sh [LIST]
#
# A line names one package, or alternatives separated by "|", each optionally with a lowest
# version: "7zip (>= 23) | p7zip-full". A line is met when one of its alternatives is installed
# at such a version; otherwise the first alternative the release offers at such a version is
# installed. Releases name some packages differently; the list says so, never the user.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/packages.txt}

# alternative_parts "name (>= 1.2)" -> prints "name" and ">= 1.2" (or nothing) on two lines.
alternative_parts() {
  local alt=$1 name constraint=""
  name=${alt%%(*}
  name=${name//[[:space:]]/}
  if [[ $alt == *"("*")"* ]]; then
    constraint=${alt#*(}
    constraint=${constraint%)*}
  fi
  printf '%s\n%s\n' "$name" "$constraint"
}

# satisfies VERSION CONSTRAINT: the version meets "OP VERSION" (or there is no constraint).
satisfies() {
  local version=$1 constraint=$2
  [ -n "$version" ] || return 1
  [ -n "$constraint" ] || return 0
  local op=${constraint%%[[:space:]]*} want=${constraint##*[[:space:]]}
  case "$op" in
    ">=") op=ge ;; "<=") op=le ;; ">>") op=gt ;; "<<") op=lt ;; "=") op=eq ;;
    *) echo "deps/install.sh: unknown version operator '$op'" >&2; exit 2 ;;
  esac
  dpkg --compare-versions "$version" "$op" "$want"
}

installed_version() {
  dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null | sed -n 's/^install ok installed //p'
}

candidate_version() {
  apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)' || true
}

# line_met LINE: one alternative is installed at a version the line accepts.
line_met() {
  local alt name constraint
  IFS='|' read -ra alts <<<"$1"
  for alt in "${alts[@]}"; do
    { read -r name; read -r constraint; } < <(alternative_parts "$alt")
    satisfies "$(installed_version "$name")" "$constraint" && return 0
  done
  return 1
}

# line_choice LINE: the first alternative the package lists offer at an accepted version.
line_choice() {
  local alt name constraint
  IFS='|' read -ra alts <<<"$1"
  for alt in "${alts[@]}"; do
    { read -r name; read -r constraint; } < <(alternative_parts "$alt")
    if satisfies "$(candidate_version "$name")" "$constraint"; then
      echo "$name"
      return 0
    fi
  done
  return 1
}

unmet=()
while IFS= read -r line; do
  line=${line%%#*}
  [[ $line =~ [^[:space:]] ]] || continue
  line_met "$line" || unmet+=("$line")
done <"$list"
[ ${#unmet[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "error: packages are missing (${unmet[*]}) and this user is neither root nor has sudo;" >&2
  echo "       install them with your package manager, then run this again." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q

missing=()
for line in "${unmet[@]}"; do
  if ! pkg=$(line_choice "$line"); then
    echo "error: this release offers none of: $line" >&2
    exit 1
  fi
  missing+=("$pkg")
done
echo "Installing missing packages: ${missing[*]}"
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
