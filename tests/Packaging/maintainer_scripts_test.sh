#!/usr/bin/env bash
# The package's removal on a root folder of its own: after the helper's installation and sessions
# of two accounts (beside the rules of an earlier version), remove leaves none of Dorv's rules,
# helper, sudoers entry or browser host behind and purge takes Dorv's folder in /etc, while what
# is not Dorv's stays as it was. Run as dpkg runs it for another root (DPKG_ROOT), it touches
# nothing of the running system; run for this computer, it is given the root's folders in the
# system's places in a mount namespace of its own.
#   maintainer_scripts_test.sh <render-helper program> <packaging folder>
source "$(dirname "$0")/fake_root.sh"

other=61001
postrm_output=$scratch/postrm.out
postrm() { DPKG_ROOT=$root PATH="$root/tools:$PATH" sh "$packaging/postrm" "$@" 2> "$postrm_output"; }

# The helper installed through the administrator shell and a session of this account run by it;
# another account's section, table and ruleset file; the single table and file of an earlier
# version; and a table that is not Dorv's.
install_and_run_sessions() {
  # Installed once by an account outside the administrators' group, once by this one.
  PKEXEC_UID=$other "$shell" install "$(sha256sum < "$helper_source" | cut -d ' ' -f 1)" > /dev/null
  "$shell" install "$(sha256sum < "$helper_source" | cut -d ' ' -f 1)" > /dev/null
  # Inside the root the entry names the helper by its path there.
  sed -i "s| NOPASSWD: $root/| NOPASSWD: /|" "$root/etc/sudoers.d/dorv-helper"
  local inputs=$scratch/inputs
  rm -rf "$inputs"
  mkdir -m 700 "$inputs"
  printf '# BEGIN DORV DORV\n0.0.0.0\tblocked.test\n# END DORV DORV\n' > "$inputs/hosts"
  printf 'block return out proto tcp from any to 203.0.113.7 port 443\n' > "$inputs/rules"
  PKEXEC_UID=$me "$shell" apply "$inputs/hosts" "$inputs/rules" > /dev/null
  printf '# BEGIN DORV DORV uid=%s\n0.0.0.0\ttheirs.test\n# END DORV DORV uid=%s\n' "$other" "$other" >> "$root/etc/hosts"
  printf 'table inet dorv_%s {\n}\n' "$other" > "$root/etc/dorv/dorv-$other.nft"
  printf 'table inet dorv {\n}\n' > "$root/etc/dorv/dorv.nft"
  touch "$root/nft-state/dorv_$other" "$root/nft-state/dorv" "$root/nft-state/filter"
}

# The state the first installation and sessions leave, put back for each later case.
snapshot=$scratch/installed
restore_installed() {
  rm -rf "$root"
  cp -a "$snapshot" "$root"
}

# Waits until the process $1 runs the program $2.
runs() {
  for _ in $(seq 300); do
    [ "$(readlink "/proc/$1/exe" 2> /dev/null)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# True once the process has ended (or is a zombie waiting for this shell).
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ]
}

files_removed() {
  local name=$1
  check "$name: hosts file as it was" cmp -s "$scratch/hosts.stock" "$root/etc/hosts"
  check "$name: ruleset files left" [ -z "$(find "$root/etc/dorv" -name '*.nft')" ]
  check "$name: helper left" [ ! -e "$root/usr/local/bin/dorv-helper" ]
  check "$name: sudoers entry left" [ ! -e "$root/etc/sudoers.d/dorv-helper" ]
}

echo "== install, sessions, remove and purge inside a root"
install_and_run_sessions
cp -a "$root" "$snapshot"
check "an account's own sudoers line" grep -q "^#$other " "$root/etc/sudoers.d/dorv-helper"
check "session rules in place" grep -qx "# BEGIN DORV DORV uid=$me" "$root/etc/hosts"
# A program running from the root's browser host is the running system's, as are the tables.
browser_host=$root/usr/libexec/dorv/dorv-browser-host
cp /bin/sleep "$browser_host"
"$browser_host" 600 &
host=$!
check "the browser host started" runs "$host" "$browser_host"
postrm upgrade 2.0
check "upgrade took the helper away" [ -e "$root/usr/local/bin/dorv-helper" ]
: > "$root/nft.log"
postrm remove
files_removed "inside a root"
check "the running system's tables changed: $(cat "$root/nft.log")" [ ! -s "$root/nft.log" ]
check "the running system's tables left" [ "$(ls "$root/nft-state" | tr '\n' ' ')" = "dorv dorv_$me dorv_$other filter " ]
check "a process of the running system ended" runs "$host" "$browser_host"
check "postrm said something: $(cat "$postrm_output")" [ ! -s "$postrm_output" ]
kill "$host" 2> /dev/null || true
wait "$host" 2> /dev/null || true
rm -f "$browser_host"
postrm purge
check "Dorv's folder in /etc left" [ ! -e "$root/etc/dorv" ]
check "hosts file changed by purge" cmp -s "$scratch/hosts.stock" "$root/etc/hosts"
check "staged files left" [ -z "$(find "$root/etc" -name '.dorv*')" ]

echo "== remove on this computer (the root's folders in the system's places)"
if ! unshare --mount --propagation private true 2> /dev/null &&
  ! unshare --user --map-root-user --mount --propagation private true 2> /dev/null; then
  echo "skipped: no mount namespace can be made here"
else
  restore_installed
  # In the namespace the browser host starts from its path there and is removed; postrm then runs
  # as dpkg runs it, and the host must end.
  namespace=(unshare --mount --propagation private)
  [ "$me" = 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
  "${namespace[@]}" bash -c '
    root=$1 packaging=$2 pid_file=$3
    # The system tools find their alternatives (awk) in /etc.
    cp -a /etc/alternatives "$root/etc/" || exit 1
    for folder in etc usr/local/bin usr/libexec; do
      mount --bind "$root/$folder" "/$folder" || exit 1
    done
    cp "$(command -v sleep)" /usr/libexec/dorv/dorv-browser-host
    /usr/libexec/dorv/dorv-browser-host 600 < /dev/null > /dev/null 2>&1 &
    echo $! > "$pid_file"
    for _ in $(seq 300); do
      [ "$(readlink /proc/$!/exe)" = /usr/libexec/dorv/dorv-browser-host ] && break
      sleep 0.1
    done
    rm -f /usr/libexec/dorv/dorv-browser-host
    PATH="$root/tools:$PATH" sh "$packaging/postrm" remove
  ' namespace "$root" "$packaging" "$scratch/host.pid" 2> "$postrm_output"
  check "postrm on this computer: $(cat "$postrm_output")" [ ! -s "$postrm_output" ]
  files_removed "on this computer"
  check "tables left: $(ls "$root/nft-state" | tr '\n' ' ')" [ "$(ls "$root/nft-state")" = filter ]
  host=$(cat "$scratch/host.pid")
  for _ in $(seq 300); do
    ended "$host" && break
    sleep 0.1
  done
  check "the browser host still runs" ended "$host"
  kill "$host" 2> /dev/null || true
fi

echo "== a linked hosts file is cleaned at its target inside the root"
while IFS='|' read -r name target; do
  restore_installed
  mv "$root/etc/hosts" "$root/etc/hosts.real"
  ln -s "$target" "$root/etc/hosts"
  postrm remove
  check "$name: the link stays" [ -L "$root/etc/hosts" ]
  check "$name: its target cleaned" cmp -s "$scratch/hosts.stock" "$root/etc/hosts.real"
done <<CASES
an absolute link|/etc/hosts.real
a relative link that climbs above the root|../../../../../../../../etc/hosts.real
CASES

echo "== a helper or sudoers entry that is not Dorv's stays, and postrm says so"
while IFS='|' read -r name helper_text sudoers_text said; do
  restore_installed
  [ -n "$helper_text" ] && printf '%b' "$helper_text" > "$root/usr/local/bin/dorv-helper"
  [ -n "$sudoers_text" ] && printf '%b' "$sudoers_text" > "$root/etc/sudoers.d/dorv-helper"
  helper_before=$(cat "$root/usr/local/bin/dorv-helper")
  sudoers_before=$(cat "$root/etc/sudoers.d/dorv-helper")
  postrm remove
  check "$name: hosts file" cmp -s "$scratch/hosts.stock" "$root/etc/hosts"
  if [ -n "$helper_text" ]; then
    check "$name: the helper went" [ "$(cat "$root/usr/local/bin/dorv-helper" 2> /dev/null)" = "$helper_before" ]
  else
    check "$name: Dorv's helper stayed" [ ! -e "$root/usr/local/bin/dorv-helper" ]
  fi
  if [ -n "$sudoers_text" ]; then
    check "$name: the sudoers entry went" [ "$(cat "$root/etc/sudoers.d/dorv-helper" 2> /dev/null)" = "$sudoers_before" ]
  else
    check "$name: Dorv's sudoers entry stayed" [ ! -e "$root/etc/sudoers.d/dorv-helper" ]
  fi
  check "$name: postrm said: $(cat "$postrm_output")" [ "$(cat "$postrm_output")" = "$(printf '%b' "$said")" ]
done <<CASES
the administrator's own helper|#!/bin/sh\n# site tool\nexit 0\n||dorv: $root/usr/local/bin/dorv-helper was kept, as it is not the website helper Dorv installed
a helper with another version line|#!/bin/bash\n# dorv Helper Script - Manages website dorving\n#\n# # DORV_HELPER_VERSION=6 and more\n||dorv: $root/usr/local/bin/dorv-helper was kept, as it is not the website helper Dorv installed
an edited sudoers entry||%sudo ALL=(root) NOPASSWD: /usr/local/bin/dorv-helper\nalice ALL=(ALL) ALL\n|dorv: $root/etc/sudoers.d/dorv-helper was kept, as an administrator changed it, but it still lets accounts run /usr/local/bin/dorv-helper as root without a password and Dorv's helper there is gone: remove the entry unless that is wanted
a sudoers entry for all commands||%sudo ALL=(root) NOPASSWD: ALL\n|dorv: $root/etc/sudoers.d/dorv-helper was kept, as it is not Dorv's entry alone
an account line for all commands||%sudo ALL=(root) NOPASSWD: /usr/local/bin/dorv-helper\n#$other ALL=(ALL) ALL\n|dorv: $root/etc/sudoers.d/dorv-helper was kept, as an administrator changed it, but it still lets accounts run /usr/local/bin/dorv-helper as root without a password and Dorv's helper there is gone: remove the entry unless that is wanted
an entry for the root's own path||%sudo ALL=(root) NOPASSWD: $root/usr/local/bin/dorv-helper\n|dorv: $root/etc/sudoers.d/dorv-helper was kept, as it is not Dorv's entry alone
CASES

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "maintainer scripts ok"
