#!/usr/bin/env bash
# Installs a Dorv package with apt into a minimal Debian 12 root, made from the package sources
# this machine's apt uses, and starts the installed program there as an account of that root
# would, on an X server of the root's own, to its first frame. It fails on a QML module, Qt plugin
# or library that the package's Depends do not bring (a machine without Dorv's build dependencies
# gets just what the root gets), and on a binary whose libraries do not load or a Qt Wayland
# platform that does not.
#   scripts/check-clean-root.sh dorv_X_amd64.deb
#   scripts/check-clean-root.sh --prepare   only makes or refreshes the cached roots: the base root
#                                           and the one with the last package's Depends
# Needs root (through sudo otherwise), mmdebstrap and the package sources. Kept between runs in
# DORV_CLEAN_ROOT_CACHE (default /var/cache/dorv-clean-root), which runs share under a lock: the
# downloaded packages, the base root, and the base root with a Depends line's packages installed
# (each made again after a week, or when the sources or the Depends line change).
set -euo pipefail
self=$(readlink -f "$0")
[ $# != 1 ] || [ "$1" = --prepare ] || [ ! -f "$1" ] || set -- "$(readlink -f "$1")"

# chroot and mounts need root.
[ "$(id -u)" = 0 ] || exec sudo DORV_CLEAN_ROOT_CACHE="${DORV_CLEAN_ROOT_CACHE:-}" "$self" "$@"
# Every mount below is private to this run and goes when it ends, however it ends.
if [ -z "${DORV_CLEAN_ROOT_NAMESPACE:-}" ]; then
  exec env DORV_CLEAN_ROOT_NAMESPACE=1 unshare --mount --propagation private "$self" "$@"
fi
cd "$(dirname "$self")/.."

cache=${DORV_CLEAN_ROOT_CACHE:-/var/cache/dorv-clean-root}
mkdir -p "$cache/archives"
exec {lock}>"$cache/lock"
started=$SECONDS
say_time() { echo "$1 ($((SECONDS - started)) s)"; }

# Debian's own sources of this machine (suites, updates and security as it has them).
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
[ -f "$sources" ] || { echo "clean root: no package sources in /etc/apt" >&2; exit 1; }
include=xvfb
key=$( (cat "$sources"; echo "$include"; mmdebstrap --version) | sha256sum | cut -c1-16)
base=$cache/base-$key.tar

make_base() {
  flock "$lock"
  if [ -z "$(find "$base" -mtime -7 2>/dev/null)" ]; then
    echo "== the base root (mmdebstrap from $sources)"
    rm -f "$base.part"
    # The packages it downloads stay in the cache for the next base root and the installs.
    # shellcheck disable=SC2016 # the hook's own shell expands "$1", the root
    if mmdebstrap --quiet --variant=apt --include="$include" --format=tar --skip=essential/unlink \
      --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
      --setup-hook="sync-in '$cache/archives' /var/cache/apt/archives/" \
      --customize-hook="sync-out /var/cache/apt/archives '$cache/archives'" \
      bookworm "$base.part" - < "$sources"; then
      mv "$base.part" "$base"
      find "$cache" -maxdepth 1 -name 'base-*.tar*' ! -path "$base" -delete
      say_time "base root made"
    elif [ -f "$base" ]; then
      # An older base root of the same sources still shows what a clean machine lacks.
      echo "clean root: mmdebstrap failed; the base root of $(date -r "$base" +%F) is used again"
    else
      echo "clean root: mmdebstrap could not make the base root" >&2
      exit 1
    fi
  fi
  flock -u "$lock"
}

prepare=0
if [ "${1:-}" = --prepare ] && [ $# = 1 ]; then
  prepare=1
elif [ $# != 1 ] || [ ! -f "$1" ]; then
  echo "usage: scripts/check-clean-root.sh dorv_X_amd64.deb | --prepare" >&2
  exit 2
else
  deb=$(readlink -f "$1")
fi
make_base

scratch=$(mktemp -d)
# The root in memory where there is room (about 2 GB at most): faster to fill and gone at once.
if (($(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo) >= 8)); then
  mount -t tmpfs -o size=4g,mode=700 tmpfs "$scratch"
fi
root=$scratch/root
log=$scratch/log
unmount_root() {
  umount -R "$root/proc" "$root/sys" "$root/dev" "$root/var/cache/apt/archives" 2>/dev/null || true
}
cleanup() {
  local status=$?
  unmount_root
  umount "$scratch" 2>/dev/null || true
  # Nothing of the machine is removed through a mount that is still in place.
  if ! grep -q " $scratch" /proc/self/mounts; then
    rm -rf --one-file-system "$scratch"
  fi
  exit "$status"
}
trap cleanup EXIT

unpack_root() {
  rm -rf --one-file-system "$root"
  mkdir "$root"
  local unpack=()
  [[ $1 == *.zst ]] && unpack=(-I 'zstd -d -T0')
  tar -C "$root" --numeric-owner "${unpack[@]}" -xpf "$1"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # No service starts inside the root, and dpkg's syncs are of no use in a root that goes away.
  printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  echo "force-unsafe-io" > "$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
}
mount_root() {
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
}
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
# Runs apt-get with its arguments in the root: first only downloading, into the shared cache (one
# run at a time), then from the root's own copies. The package lists are read first, unless the
# root has them from its cached copy (apt then finds every dependency installed already).
apt_in_root() {
  compgen -G "$root/var/lib/apt/lists/*_Packages*" > /dev/null || in_root apt-get -qq update
  flock "$lock"
  mount --bind "$cache/archives" "$root/var/cache/apt/archives"
  if ! in_root apt-get -y --no-install-recommends --download-only "$@" > "$log" 2>&1; then
    cat "$log"; echo "clean root: apt could not download the packages"; return 1
  fi
  in_root apt-get -qq autoclean
  umount "$root/var/cache/apt/archives"
  cp -a "$cache/archives/." "$root/var/cache/apt/archives/"
  flock -u "$lock"
  if ! in_root apt-get -y --no-install-recommends "$@" > "$log" 2>&1; then
    cat "$log"; echo "clean root: apt-get $* failed"; return 1
  fi
  grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$log"
  in_root apt-get -qq clean
}

# The base root with a Depends line's packages installed, as apt installs them for the package:
# made once for each Depends line, and again with each new base root. Prints its file; when it
# makes one, the root is left unpacked in $root.
made_with_depends=0
with_depends() {
  local file
  file=$cache/depends-$( (echo "$key"; echo "$1") | sha256sum | cut -c1-16).tar.zst
  echo "$file"
  [ "$file" -nt "$base" ] && return
  echo "== the base root with the package's Depends" >&2
  unpack_root "$base"
  mount_root
  apt_in_root satisfy "$1" >&2
  unmount_root
  tar -C "$root" --numeric-owner -I 'zstd -1 -T0' -cf "$file.part.$$" .
  mv "$file.part.$$" "$file"
  say_time "made" >&2
  made_with_depends=1
}

if ((prepare)); then
  # The Depends line of the last package checked, ready for the next one, which most often has the same.
  [ ! -f "$cache/last-depends" ] || with_depends "$(cat "$cache/last-depends")" > /dev/null
  exit 0
fi
depends=$(dpkg-deb -f "$deb" Depends)
printf '%s\n' "$depends" > "$cache/last-depends.$$"
mv "$cache/last-depends.$$" "$cache/last-depends"
with_depends "$depends" > "$scratch/file"
file=$(cat "$scratch/file")
if ((made_with_depends == 0)); then
  touch "$file"
  unpack_root "$file"
fi
mount_root
# Those of other Depends lines go after a day unused.
find "$cache" -maxdepth 1 -name 'depends-*.tar.zst*' ! -path "$file" -mmin +1440 -delete

echo "== apt-get install ./$(basename "$deb") (Depends only)"
cp "$deb" "$root/tmp/"
apt_in_root install "/tmp/$(basename "$deb")"
say_time "installed"
echo "$(in_root dpkg-query -W | wc -l) packages in the root"
fail=0

echo "== the libraries of every binary"
# shellcheck disable=SC2016 # expanded by the root's shell
unresolved=$(in_root sh -c 'for f in /usr/bin/dorv /usr/libexec/dorv/* /usr/lib/dorv/*.so; do
  ldd "$f" 2>/dev/null | sed -n "s|^\\s*\\(.*not found\\)|$f: \\1|p"; done')
if [ -n "$unresolved" ]; then
  echo "$unresolved"; fail=1
else
  echo "every library found"
fi

# An account of the root's own, with its home and runtime folders, starts the program as a user
# would; the X server is the root's own.
echo 'dorvuser:x:1000:1000::/home/dorvuser:/bin/sh' >> "$root/etc/passwd"
echo 'dorvuser:x:1000:' >> "$root/etc/group"
install -d -o 1000 -g 1000 -m 700 "$root/home/dorvuser" "$root/run/user/1000"
cat > "$root/tmp/start-dorv" <<'START'
#!/bin/sh
as_user() {
  setpriv --reuid=1000 --regid=1000 --clear-groups env -i PATH=/usr/bin:/bin HOME=/home/dorvuser \
    USER=dorvuser LOGNAME=dorvuser XDG_RUNTIME_DIR=/run/user/1000 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/no-bus "$@"
}
if [ "$1" = x11 ]; then
  Xvfb :0 -screen 0 1280x800x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
  xvfb=$!
  i=0
  while [ ! -S /tmp/.X11-unix/X0 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  as_user DISPLAY=:0 DORV_EXIT_AFTER_FIRST_FRAME=1 QT_LOGGING_RULES=qt.core.library.debug=true timeout 120 dorv
  status=$?
  kill $xvfb
  exit $status
fi
# No compositor answers: Qt loads its Wayland platform and its libraries, then stops there.
as_user QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-none timeout 60 dorv
START
chmod 755 "$root/tmp/start-dorv"
# What says that the package left out something the program loads.
missing='is not installed|Could not find the Qt platform plugin|cannot open shared object file|Cannot load library|Module not loaded'
# The Qt plugins and QML modules' plugins a start loaded (Qt logs each), but the platform's own.
qt_plugins_loaded() {
  sed -nE 's|^qt\.core\.library: ".*/qt6/([^"]+)" loaded library$|\1|p' "$1" | grep -v '^plugins/platforms/' | sort -u
}

echo "== dorv on X11, to its first frame"
# A network of its own: the root's X server meets no display of the machine, and the program
# starts with no network at all.
output=$scratch/x11
status=0
unshare --net chroot "$root" /tmp/start-dorv x11 > "$output" 2>&1 || status=$?
grep -v '^qt\.core\.library\|unloaded library (faked)$' "$output" | sed 's/^/  /'
if [ "$status" != 0 ] || ! grep -q 'First frame drawn' "$output" ||
  grep -qE "$missing|Could not load the Qt platform plugin" "$output"; then
  grep -E "$missing|Could not load the Qt platform plugin" "$output" || true
  echo "dorv did not start to its first frame in the clean root (status $status)"; fail=1
fi

echo "== the Qt plugins it loads here, as on the build machine"
# The same package started on this machine, where every Qt plugin is installed: a plugin that is
# missing without a word in the root (an image format's, whose pictures then stay empty) shows as
# one loaded here and not there.
mkdir "$scratch/unpacked"
mkdir -m 700 "$scratch/home"
dpkg -x "$deb" "$scratch/unpacked"
env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/home" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" QT_QPA_PLATFORM=offscreen DORV_SIMULATED_SYSTEM=1 \
  DORV_EXIT_AFTER_FIRST_FRAME=1 QT_LOGGING_RULES=qt.core.library.debug=true \
  timeout 120 "$scratch/unpacked/usr/bin/dorv" > "$scratch/here" 2>&1 || true
not_loaded=$(comm -23 <(qt_plugins_loaded "$scratch/here") <(qt_plugins_loaded "$output"))
qt_plugins_loaded "$output" | sed 's/^/  /'
if ! grep -q 'First frame drawn' "$scratch/here"; then
  sed 's/^/  /' "$scratch/here"; echo "dorv did not start on this machine"; fail=1
elif [ -n "$not_loaded" ]; then
  echo "loaded here but not in the clean root:"
  while read -r plugin; do echo "  $plugin"; done <<< "$not_loaded"
  fail=1
fi

echo "== Qt's Wayland platform"
output=$scratch/wayland
unshare --net chroot "$root" /tmp/start-dorv wayland > "$output" 2>&1 || true
if ! grep -q 'Failed to create wl_display' "$output" || grep -qE "$missing" "$output"; then
  sed 's/^/  /' "$output"; echo "Qt's Wayland platform did not load in the clean root"; fail=1
else
  echo "loaded; no compositor answers: $(grep -m1 'Failed to create wl_display' "$output")"
fi

((fail == 0)) || exit 1
say_time "clean root ok: $(basename "$deb") installed and started on a new Debian 12 root"
