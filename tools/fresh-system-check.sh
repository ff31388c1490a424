#!/usr/bin/env bash
# Tries the two commands on a fresh minimal Debian, as a new player or developer would meet it:
# a root made by debootstrap (base system and git, nothing else), the working tree copied in,
# then, as root inside it: ./test.sh, packaging/build-deb.sh, apt-get install of that package,
# and kelp-client --version. Each step's result and time is printed; the last line is
# "fresh-system-check RELEASE: ok" or names the step that failed.
#
#   tools/fresh-system-check.sh bookworm|trixie
#
# Everything lives in build/fresh-system/RELEASE/ (the root, debootstrap's package cache, a
# copy of the bootstrapped root, the logs); what it mounts inside the root is unmounted on every way out. It needs root, network
# access to the Debian mirror, and an hour or so on two cores.
set -euo pipefail

release=${1:-}
case "$release" in
  bookworm | trixie) ;;
  *)
    echo "usage: $0 bookworm|trixie" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-system-check: debootstrap and chroot need root" >&2
  exit 2
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
"$source_dir/deps/install.sh" "$source_dir/deps/fresh-check-packages.txt"
work=$source_dir/build/fresh-system/$release
root=$work/root
logs=$work/logs
mirror=${KELP_DEBIAN_MIRROR:-http://deb.debian.org/debian}

# Everything mounted below the root, deepest first: ours, and the /proc and /sys that
# debootstrap mounts itself while it configures the packages.
mounts_below_root() {
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}
unmount_all() {
  local m
  for m in $(mounts_below_root); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
}
trap unmount_all EXIT
trap 'exit 130' INT TERM

# Leftovers of an interrupted run would keep the host's /dev under the old root: unmount them,
# and never let the removal cross into a mount.
unmount_all
if [ -n "$(mounts_below_root)" ]; then
  echo "fresh-system-check: cannot unmount what is mounted below $root" >&2
  exit 1
fi
rm -rf --one-file-system "$root" "$logs"
mkdir -p "$root" "$logs" "$work/cache"

step_names=()
step_results=()
failed=""

# run_step NAME COMMAND...: runs one step with its output in logs/NAME.log, prints its time.
run_step() {
  local name=$1
  shift
  local start end status=0
  start=$(date +%s)
  echo "== $name: started $(date -u +%H:%M:%S)"
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  end=$(date +%s)
  local line
  if [ "$status" -eq 0 ]; then
    line="$name: ok ($((end - start)) s)"
  else
    line="$name: FAILED with status $status ($((end - start)) s), see $logs/$name.log"
    failed=$name
    tail -n 40 "$logs/$name.log" | sed 's/^/   | /'
  fi
  echo "== $line"
  step_names+=("$name")
  step_results+=("$line")
  return "$status"
}

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI="${CI:-}" \
    bash -c "$1"
}

make_root() {
  # KELP_FRESH_REUSE_BASE=1 starts from the root the last debootstrap made (kept as base.tar
  # beside it) instead of bootstrapping again: for trying a change to the tree, not for a verdict.
  if [ "${KELP_FRESH_REUSE_BASE:-}" = 1 ] && [ -f "$work/base.tar" ]; then
    tar -xpf "$work/base.tar" -C "$root"
    return
  fi
  debootstrap --variant=minbase --include=git --cache-dir="$work/cache" "$release" "$root" "$mirror"
  unmount_all
  tar -cpf "$work/base.tar" -C "$root" .
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The release's own updates, as a freshly installed system has them.
  echo "deb $mirror $release main" >"$root/etc/apt/sources.list"
  echo "deb $mirror $release-updates main" >>"$root/etc/apt/sources.list"
}

# The tree goes into root's home (mode 0700), where a checkout often lies and where the user
# nobody of the read-only installation test cannot reach.
copy_tree() {
  mkdir -p "$root/root/kelp-client"
  # What git knows of (committed or not), never build output or this check's own folder.
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$source_dir" && tar --null --no-recursion -T - -cf -) |
    tar -xf - -C "$root/root/kelp-client"
}

mount_system() {
  unmount_all
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
}

run_tests() { in_root 'cd /root/kelp-client && ./test.sh'; }
build_deb() { in_root 'cd /root/kelp-client && packaging/build-deb.sh > /root/deb-path'; }
install_deb() { in_root 'apt-get install -y -q "$(tail -n1 /root/deb-path)"'; }
run_version() { in_root 'kelp-client --version'; }

overall_start=$(date +%s)
{
  run_step debootstrap make_root &&
    run_step copy-tree copy_tree &&
    run_step mount mount_system &&
    run_step test.sh run_tests &&
    run_step build-deb build_deb &&
    run_step install-deb install_deb &&
    run_step version run_version
} || true
unmount_all

echo
echo "fresh-system-check $release, $(($(date +%s) - overall_start)) s in all:"
for r in "${step_results[@]}"; do echo "  $r"; done
if [ -f "$logs/test.sh.log" ]; then
  grep -E '^[0-9]+% tests passed|tests failed out of' "$logs/test.sh.log" | sed 's/^/  /' || true
fi
[ -f "$logs/version.log" ] && sed 's/^/  kelp-client --version: /' "$logs/version.log"
if [ -n "$failed" ]; then
  echo "fresh-system-check $release: FAILED at $failed"
  exit 1
fi
echo "fresh-system-check $release: ok"
