# Sourced by the packaging tests: a root folder of their own below a scratch folder, with the root
# side rendered for it and a stand-in nft that keeps its tables as files. Nothing outside the
# scratch folder is touched. Arguments: <render-helper program> <packaging folder>.
set -euo pipefail
render=$1
packaging=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
me=$(id -u)
failures=0
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

mkdir -p "$root"/etc/dorv "$root"/etc/sudoers.d "$root"/usr/local/bin "$root"/usr/libexec/dorv "$root"/tmp \
  "$root"/tools "$root"/run "$root"/nft-state
chmod -R go-w "$root"
printf '127.0.0.1\tlocalhost\n192.0.2.5 printer.lan\n' > "$root/etc/hosts"
cp "$root/etc/hosts" "$scratch/hosts.stock"
cat > "$root/tools/nft" <<NFT
#!/bin/bash
# Tables are files in nft-state: "table inet NAME {" makes one, "delete table inet NAME" removes it.
echo "nft \$*" >> '$root/nft.log'
if [ "\$1" = list ] && [ "\$2" = tables ]; then
  for table in '$root'/nft-state/*; do [ -e "\$table" ] && echo "table inet \${table##*/}"; done
  exit 0
fi
[ "\$1" = -f ] || exit 1
while read -r first second third fourth _; do
  [ "\$first" = delete ] && [ "\$second" = table ] && rm -f '$root'/nft-state/"\$fourth"
  [ "\$first" = table ] && [ "\$fourth" = "{" ] && touch '$root'/nft-state/"\$third"
done < "\$([ "\$2" = - ] && echo /dev/stdin || echo "\$2")"
exit 0
NFT
chmod 755 "$root/tools/nft"

"$render" "$packaging/dorv-admin-shell.in" "$root/usr/libexec/dorv" "$root/usr/libexec/dorv/dorv-helper" "$root"
shell=$root/usr/libexec/dorv/dorv-admin-shell
helper_source=$root/usr/libexec/dorv/dorv-helper
# Everything the rendered root side writes lies below the scratch root.
for assignment in "HOSTS_FILE=\"$root/etc/hosts\"" "PF_ANCHOR=\"$root/etc/dorv/dorv.nft\"" \
  "HELPER='$root/usr/local/bin/dorv-helper'" "SUDOERS_FILE='$root/etc/sudoers.d/dorv-helper'"; do
  grep -qxF "$assignment" "$shell" "$helper_source" || { echo "not rendered below the scratch root: $assignment"; exit 1; }
done

