#!/usr/bin/env bash
# The root side on a root folder of its own: the administrator shell refuses every request but
# the program's own before anything runs, installs only the helper it holds, and runs that
# helper for the calling account. nft is a stand-in that keeps its tables as files; nothing
# outside the scratch folder is touched.
#   root_side_test.sh <render-helper program> <packaging folder>
source "$(dirname "$0")/fake_root.sh"

state() { (cd "$root" && find . -path ./tmp -prune -o -printf '%p %m %s %T@\n' | sort; cat nft.log 2>/dev/null || true); }
digest=$(sha256sum < "$helper_source" | cut -d ' ' -f 1)

echo "== requests that are not the program's own are refused before anything runs"
while IFS='|' read -r name arguments; do
  eval "set -- $arguments"
  before=$(state)
  status=0
  output=$("$shell" "$@" 2>&1) || status=$?
  check "$name: status $status ($output)" [ "$status" = 3 ]
  check "$name: says it refused ($output)" grep -q '^dorv-admin-shell: refused: ' <<< "$output"
  check "$name: ran" [ ! -e "$scratch/ran" ]
  check "$name: changed the root" [ "$before" = "$(state)" ]
done <<CASES
a shell command|-c "touch '$scratch/ran'"
a shell with a command|/bin/sh -c "touch '$scratch/ran'"
nothing|
an unknown request|uninstall
install without a digest|install
install with a digest of another text|install 0000000000000000000000000000000000000000000000000000000000000000
install with a short digest|install abc
install with a command for a digest|install '\$(touch $scratch/ran)'
install with more|install $digest "$scratch/other"
apply with one input|apply /tmp/hosts
apply with a relative input|apply hosts /tmp/rules
apply with a line break|apply $'/tmp/a\nb' /tmp/rules
apply with more|apply /tmp/a /tmp/b /tmp/c
remove with more|remove "$scratch/ran"
CASES

echo "== install puts the helper it holds in place, with its sudoers entry"
output=$("$shell" install "$digest" 2>&1) || { echo "$output"; exit 1; }
check "installed helper differs" cmp -s "$helper_source" "$root/usr/local/bin/dorv-helper"
check "helper mode" [ "$(stat -c %a "$root/usr/local/bin/dorv-helper")" = 755 ]
check "sudoers entry" [ "$(cat "$root/etc/sudoers.d/dorv-helper")" = "%sudo ALL=(root) NOPASSWD: $root/usr/local/bin/dorv-helper" ]
check "sudoers mode" [ "$(stat -c %a "$root/etc/sudoers.d/dorv-helper")" = 440 ]
check "staged files left" [ -z "$(find "$root" -name '.dorv-helper.*')" ]
# An account outside the administrators' group gets a line of its own once an administrator
# approved its installation; the lines of earlier approvals stay.
rule="ALL=(root) NOPASSWD: $root/usr/local/bin/dorv-helper"
while IFS='|' read -r caller expected; do
  output=$(PKEXEC_UID=$caller "$shell" install "$digest" 2>&1) || { echo "$output"; exit 1; }
  check "sudoers entry after an installation by $caller" \
    [ "$(cat "$root/etc/sudoers.d/dorv-helper")" = "$(printf "%%sudo $rule$expected")" ]
done <<CASES
61001|\n#61001 $rule
61002|\n#61001 $rule\n#61002 $rule
0|\n#61001 $rule\n#61002 $rule
61001|\n#61001 $rule\n#61002 $rule
CASES
check "the entry passes visudo" visudo -cf "$root/etc/sudoers.d/dorv-helper"
chmod g+w "$root/usr/local/bin"
status=0
output=$("$shell" install "$digest" 2>&1) || status=$?
check "install into a folder others can write: $status ($output)" [ "$status" = 2 ]
chmod g-w "$root/usr/local/bin"

echo "== apply and remove run the helper for the calling account"
inputs=$scratch/inputs
mkdir -m 700 "$inputs"
printf '# BEGIN DORV DORV\n0.0.0.0\tblocked.test\n# END DORV DORV\n' > "$inputs/hosts"
printf 'block return out proto tcp from any to 203.0.113.7 port 443\n' > "$inputs/rules"
output=$(PKEXEC_UID=$me "$shell" apply "$inputs/hosts" "$inputs/rules" 2>&1) || { echo "$output"; exit 1; }
check "section" grep -qx "# BEGIN DORV DORV uid=$me" "$root/etc/hosts"
check "ruleset file" [ -s "$root/etc/dorv/dorv-$me.nft" ]
check "table" [ -e "$root/nft-state/dorv_$me" ]
output=$(PKEXEC_UID=$me "$shell" remove 2>&1) || { echo "$output"; exit 1; }
check "hosts file as it was" cmp -s "$scratch/hosts.stock" "$root/etc/hosts"
check "tables left" [ -z "$(ls "$root/nft-state")" ]
check "ruleset files left" [ -z "$(find "$root/etc/dorv" -name '*.nft')" ]

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "root side ok"
