#!/usr/bin/env bash
# The package's removal on a root folder of its own: after the helper's installation and sessions
# of two accounts (beside the rules of an earlier version), remove leaves none of Dorv's rules,
# helper, sudoers entry or browser host behind and purge takes Dorv's folder in /etc, while what
# is not Dorv's stays as it was.
#   maintainer_scripts_test.sh <render-helper program> <packaging folder>
source "$(dirname "$0")/fake_root.sh"

postrm() { DPKG_ROOT=$root PATH="$root/tools:$PATH" sh "$packaging/postrm" "$@"; }
other=61001
browser_host=$root/usr/libexec/dorv/dorv-browser-host

# The helper installed through the administrator shell and a session of this account run by it;
# another account's section, table and ruleset file; the single table and file of an earlier
# version; and a table that is not Dorv's.
install_and_run_sessions() {
  # Installed once by an account outside the administrators' group, once by this one.
  PKEXEC_UID=$other "$shell" install "$(sha256sum < "$helper_source" | cut -d ' ' -f 1)" > /dev/null
  "$shell" install "$(sha256sum < "$helper_source" | cut -d ' ' -f 1)" > /dev/null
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

# True once the process has ended (or is a zombie waiting for this shell).
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ]
}

echo "== install, sessions, remove, purge"
install_and_run_sessions
check "an account's own sudoers line" grep -q "^#$other " "$root/etc/sudoers.d/dorv-helper"
check "session rules in place" grep -qx "# BEGIN DORV DORV uid=$me" "$root/etc/hosts"
# A browser host running from the program the package removes.
cp /bin/sleep "$browser_host"
"$browser_host" 600 &
host=$!
rm -f "$browser_host"
postrm upgrade 2.0
check "upgrade took the helper away" [ -e "$root/usr/local/bin/dorv-helper" ]
postrm remove
check "hosts file as it was" cmp -s "$scratch/hosts.stock" "$root/etc/hosts"
check "tables left: $(ls "$root/nft-state" | tr '\n' ' ')" [ "$(ls "$root/nft-state")" = filter ]
check "ruleset files left" [ -z "$(find "$root/etc/dorv" -name '*.nft')" ]
check "helper left" [ ! -e "$root/usr/local/bin/dorv-helper" ]
check "sudoers entry left" [ ! -e "$root/etc/sudoers.d/dorv-helper" ]
for _ in $(seq 300); do
  ended "$host" && break
  sleep 0.1
done
check "the browser host still runs" ended "$host"
kill "$host" 2> /dev/null || true
wait "$host" 2> /dev/null || true
postrm purge
check "Dorv's folder in /etc left" [ ! -e "$root/etc/dorv" ]
check "hosts file changed by purge" cmp -s "$scratch/hosts.stock" "$root/etc/hosts"
check "staged files left" [ -z "$(find "$root/etc" -name '.dorv*')" ]

echo "== a helper or sudoers entry that is not Dorv's stays"
mkdir -p "$root/etc/dorv"
while IFS='|' read -r name helper_text sudoers_text; do
  install_and_run_sessions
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
  rm -f "$root/usr/local/bin/dorv-helper" "$root/etc/sudoers.d/dorv-helper"
done <<CASES
the administrator's own helper|#!/bin/sh\n# site tool\nexit 0\n|
a helper with another version line|#!/bin/bash\n# dorv Helper Script - Manages website dorving\n#\n# # DORV_HELPER_VERSION=6 and more\n|
an edited sudoers entry||%sudo ALL=(root) NOPASSWD: $root/usr/local/bin/dorv-helper\nalice ALL=(ALL) ALL\n
a sudoers entry for all commands||%sudo ALL=(root) NOPASSWD: ALL\n
an account line for all commands||%sudo ALL=(root) NOPASSWD: $root/usr/local/bin/dorv-helper\n#$other ALL=(ALL) ALL\n
CASES

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "maintainer scripts ok"
