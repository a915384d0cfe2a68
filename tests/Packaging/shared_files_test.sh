#!/usr/bin/env bash
# Two accounts' requests at the same moment on a root folder of its own. A stand-in cmp or visudo
# on the root side's search path starts the second account's request while the first one's edit
# of a shared file stands between its check and its rename, and lets the first go on once the
# second has ended or waits for it; both accounts' changes must stay.
#   shared_files_test.sh <render-helper program> <packaging folder>
source "$(dirname "$0")/fake_root.sh"

digest=$(sha256sum < "$helper_source" | cut -d ' ' -f 1)
between=$scratch/between

# Puts in the root's tools a stand-in for $1 that runs the system's tool, then, the first time
# a request waits in $between, starts that request with none of the caller's descriptors.
stand_in() {
  local real
  real=$(PATH=/usr/bin:/bin:/usr/sbin:/sbin command -v "$1")
  cat > "$root/tools/$1" <<TOOL
#!/bin/bash
status=0
'$real' "\$@" || status=\$?
if mv '$between' '$between.taken' 2> /dev/null; then
  (bash '$between.taken' > '$between.log' 2>&1; echo \$? > '$between.status') < /dev/null > /dev/null 2>&1 9>&- &
  while [ ! -e '$between.status' ] && ! grep -q 'waiting for another change' '$between.log' 2> /dev/null; do
    sleep 0.05
  done
fi
exit \$status
TOOL
  chmod 755 "$root/tools/$1"
}

# Runs the request in $1 as the first account ($2) with the second account's request written
# to $between, and waits for the second to end.
run_both() {
  local first=$1 second=$2
  rm -f "$between"*
  printf '%s\n' "$second" > "$between"
  output=$(bash -c "$first" 2>&1) || { echo "first request: $output"; failures=$((failures + 1)); }
  for _ in $(seq 600); do
    [ -e "$between.status" ] && break
    sleep 0.1
  done
  check "the second request ran between the first one's check and its rename" [ -e "$between.taken" ]
  check "the second request: $(cat "$between.log" 2> /dev/null)" [ "$(cat "$between.status" 2> /dev/null)" = 0 ]
  check "the second request waited for the first one's edit" grep -q 'waiting for another change' "$between.log"
}

echo "== two accounts install the helper at the same moment: both accounts' sudoers lines stay"
stand_in visudo
run_both "PKEXEC_UID=61001 '$shell' install $digest" "PKEXEC_UID=61002 '$shell' install $digest"
rule="ALL=(root) NOPASSWD: $root/usr/local/bin/dorv-helper"
check "sudoers entry: $(cat "$root/etc/sudoers.d/dorv-helper")" \
  [ "$(cat "$root/etc/sudoers.d/dorv-helper")" = "$(printf '%%sudo %s\n#61001 %s\n#61002 %s' "$rule" "$rule" "$rule")" ]
rm -f "$root/tools/visudo"

echo "== two accounts apply at the same moment: both hosts sections and tables stay"
if [ "$me" != 0 ]; then
  # The second account's inputs must be its own files.
  echo "skipped: only the administrator can make another account's inputs"
else
  other=61001
  for account in mine theirs; do
    mkdir -m 700 "$scratch/$account"
    printf '# BEGIN DORV DORV\n0.0.0.0\t%s.test\n# END DORV DORV\n' "$account" > "$scratch/$account/hosts"
    printf 'block return out proto tcp from any to 203.0.113.%s port 443\n' "${#account}" > "$scratch/$account/rules"
  done
  chown -R "$other:$other" "$scratch/theirs"
  stand_in cmp
  run_both "PKEXEC_UID=$me '$shell' apply '$scratch/mine/hosts' '$scratch/mine/rules'" \
    "PKEXEC_UID=$other '$shell' apply '$scratch/theirs/hosts' '$scratch/theirs/rules'"
  while read -r uid name; do
    check "account $uid's section: $(cat "$root/etc/hosts")" grep -qx "0.0.0.0	$name.test" "$root/etc/hosts"
    check "account $uid's table" [ -e "$root/nft-state/dorv_$uid" ]
  done <<< "$me mine
$other theirs"
  rm -f "$root/tools/cmp"
fi

check "the lock can be opened by others" [ "$(stat -c %a "$root/etc/dorv/shared-files.lock")" = 600 ]

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "shared files ok"
