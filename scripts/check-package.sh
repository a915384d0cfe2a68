#!/usr/bin/env bash
# Checks a Dorv package (scripts/package.sh makes one): its desktop entry and AppStream data
# validate, lintian finds no error, its files are where and as they should be, its Depends name
# every QML module the sources import, it has the RNNoise library, and the program unpacked into a
# scratch root prints the package's version, starts offscreen to its first frame and loads a
# module from its own lib/dorv. scripts/check-clean-root.sh then installs it on a clean root.
#   scripts/check-package.sh dorv_X_amd64.deb
set -euo pipefail
deb=$(readlink -f "$1")
scripts=$(dirname "$(readlink -f "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)

echo "== desktop entry and AppStream data"
desktop-file-validate "$root/usr/share/applications/com.jqv.dorv.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.jqv.dorv.metainfo.xml"

echo "== lintian"
lintian --fail-on error "$deb"

echo "== layout"
listing=$scratch/listing
dpkg-deb -c "$deb" | awk '{ sub(/^\.\//, "/", $6); print $1, $2, $6 }' > "$listing"
fail=0
# path, mode, owner
while read -r path mode owner; do
  line=$(awk -v p="$path" '$3 == p' "$listing")
  if [ -z "$line" ]; then
    echo "missing: $path"; fail=1; continue
  fi
  read -r got_mode got_owner _ <<< "$line"
  if [ "$got_mode" != "$mode" ] || [ "$got_owner" != "$owner" ]; then
    echo "wrong: $path is $got_mode $got_owner, wanted $mode $owner"; fail=1
  fi
done <<'TABLE'
/usr/bin/dorv -rwxr-xr-x root/root
/usr/libexec/dorv/dorvCameraExtension -rwxr-xr-x root/root
/usr/libexec/dorv/dorv-admin-shell -rwxr-xr-x root/root
/usr/libexec/dorv/dorv-helper -rwxr-xr-x root/root
/usr/lib/dorv/libdorv_video_frames.so -rw-r--r-- root/root
/usr/lib/dorv/libdorv_vision.so -rw-r--r-- root/root
/usr/lib/dorv/libdorv_voice_effects.so -rw-r--r-- root/root
/usr/lib/dorv/libdorv_firestore.so -rw-r--r-- root/root
/usr/share/applications/com.jqv.dorv.desktop -rw-r--r-- root/root
/usr/share/metainfo/com.jqv.dorv.metainfo.xml -rw-r--r-- root/root
/usr/share/icons/hicolor/scalable/apps/com.jqv.dorv.svg -rw-r--r-- root/root
/usr/share/icons/hicolor/48x48/apps/com.jqv.dorv.png -rw-r--r-- root/root
/usr/share/icons/hicolor/128x128/apps/com.jqv.dorv.png -rw-r--r-- root/root
/usr/share/icons/hicolor/256x256/apps/com.jqv.dorv.png -rw-r--r-- root/root
/usr/share/polkit-1/actions/com.jqv.dorv.policy -rw-r--r-- root/root
/usr/lib/systemd/user/dorv-camera-extension.service -rw-r--r-- root/root
/usr/share/man/man1/dorv.1.gz -rw-r--r-- root/root
/usr/share/doc/dorv/copyright -rw-r--r-- root/root
/usr/share/doc/dorv/changelog.gz -rw-r--r-- root/root
/usr/share/lintian/overrides/dorv -rw-r--r-- root/root
/usr/libexec/dorv/dorv-browser-host -rwxr-xr-x root/root
/usr/libexec/dorv/dorv-sound-watch -rwxr-xr-x root/root
/usr/share/dorv/browser-extension/manifest.json -rw-r--r-- root/root
/usr/share/dorv/browser-extension/dorv.xpi -rw-r--r-- root/root
/etc/chromium/native-messaging-hosts/com.jqv.dorv.browser_host.json -rw-r--r-- root/root
/etc/opt/chrome/native-messaging-hosts/com.jqv.dorv.browser_host.json -rw-r--r-- root/root
/usr/lib/mozilla/native-messaging-hosts/com.jqv.dorv.browser_host.json -rw-r--r-- root/root
TABLE
grep -q 'StartupWMClass=Dorv' "$root/usr/share/applications/com.jqv.dorv.desktop" || { echo "no StartupWMClass"; fail=1; }
policy=$root/usr/share/polkit-1/actions/com.jqv.dorv.policy
grep -q '/usr/libexec/dorv/dorv-admin-shell' "$policy" || { echo "the polkit action names another shell"; fail=1; }
for default in '<allow_any>no</allow_any>' '<allow_inactive>no</allow_inactive>' \
  '<allow_active>auth_admin</allow_active>'; do
  grep -qF "$default" "$policy" || { echo "the polkit action does not say $default"; fail=1; }
done
# The administrator shell takes only the program's own requests: a shell command is refused unrun.
status=0
"$root/usr/libexec/dorv/dorv-admin-shell" -c "touch '$scratch/ran'" > /dev/null 2>&1 || status=$?
if [ "$status" != 3 ] || [ -e "$scratch/ran" ]; then
  echo "the administrator shell ran a shell command (status $status)"; fail=1
fi
grep -qF "HELPER_SOURCE='/usr/libexec/dorv/dorv-helper'" "$root/usr/libexec/dorv/dorv-admin-shell" || {
  echo "the administrator shell installs another helper"; fail=1; }
grep -q '"path": *"/usr/libexec/dorv/dorv-browser-host"' \
  "$root/etc/chromium/native-messaging-hosts/com.jqv.dorv.browser_host.json" || {
  echo "the browser host manifest names another host"; fail=1; }
((fail == 0))

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# The QML modules' packages as the sources' imports need them today, and what the program starts
# or loads without linking it.
for package in $("$scripts/qml-packages.sh") qt6-wayland libxcursor1 libpulse0 libsndfile1 pkexec nftables sudo; do
  grep -qE "(^|[ ,|])$package([ ,|]|$)" <<< "$depends" || { echo "Depends lacks $package"; fail=1; }
done

echo "== RNNoise"
# Only a build with the RNNoise library installs its licence and has the program's code that runs
# it (the one place of its failure message, a UTF-16 text); without them the RNNoise choice runs
# the speexdsp stand-in.
runs_rnnoise=$(printf 'RNNoise library failed' | sed 's/./&\\x00/g')
if [ -f "$root/usr/share/doc/dorv/rnnoise-wasm/LICENSE" ] && LC_ALL=C grep -qaP "$runs_rnnoise" "$root/usr/bin/dorv"; then
  echo "the RNNoise choice runs the RNNoise library"
else
  echo "the package has no RNNoise library: its RNNoise choice is the speexdsp stand-in"; fail=1
fi
((fail == 0))

echo "== maintainer scripts"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst postrm; do
  [ -x "$scratch/control/$script" ] || { echo "no $script"; exit 1; }
done
# The libraries are private to the program: no ldconfig.
if grep -l ldconfig "$scratch/control"/post* "$scratch/control"/pre* 2> /dev/null; then
  echo "a maintainer script calls ldconfig"; exit 1
fi
grep -q 'remove_hosts_sections' "$scratch/control/postrm" || { echo "postrm does not take the website rules away"; exit 1; }

echo "== the installed program"
printed=$("$root/usr/bin/dorv" --version)
[ "$printed" = "dorv $version" ] || { echo "dorv --version printed '$printed', the package is $version"; exit 1; }
home=$scratch/home
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
output=$scratch/output
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
  QT_QPA_PLATFORM=offscreen DORV_SIMULATED_SYSTEM=1 DORV_EXIT_AFTER_FIRST_FRAME=1 \
  timeout 120 "$root/usr/bin/dorv" > "$output" 2>&1 || { cat "$output"; echo "dorv did not start and quit"; exit 1; }
grep -q 'First frame drawn' "$output" || { cat "$output"; echo "no first frame"; exit 1; }
grep -qF "Module loaded: $root/usr/lib/dorv/libdorv_video_frames.so" "$output" || {
  cat "$output"; echo "the module did not come from the installed folder"; exit 1; }
echo "package ok: $deb ($version)"
