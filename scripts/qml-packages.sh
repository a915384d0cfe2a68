#!/usr/bin/env bash
# Prints the Debian packages that hold the QML modules Dorv imports, one a line: the package's
# Depends take them (packaging/CMakeLists.txt), so a new import in the sources cannot be left out.
# The imports are those of the QML files under src/ and of the QML texts in its C++ sources, then
# those of each module in turn: its qmldir's imports and dependencies, the QML files in its folder,
# and the imports that its plugin's Qt libraries make from QML compiled into them (the file dialog's
# folder model, the worker script of QtQml). A module that the sources import and this machine
# lacks is an error; one that only Qt names (an optional style of another system) is skipped.
#   scripts/qml-packages.sh [--modules] [QML_DIR]
#     --modules  prints "<module> <folder> <package>" lines instead
#     QML_DIR    Qt's QML folder (default: what qtpaths6 says)
set -euo pipefail
cd "$(dirname "$0")/.."

modules_only=0
if [ "${1:-}" = --modules ]; then
  modules_only=1
  shift
fi
qml_dir=${1:-$(/usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_QML)}
lib_dir=$(dirname "$(dirname "$qml_dir")")
[ -d "$qml_dir" ] || { echo "qml-packages: no QML folder $qml_dir" >&2; exit 1; }

# The module names an import line or a QML text names, one a line.
imports_in_qml() { sed -nE 's/^[[:space:]]*import[[:space:]]+([A-Za-z][A-Za-z0-9_.]*).*/\1/p' "$@" | sort -u; }
imports_in_cpp() { grep -ohE '("|\\n)import [A-Za-z][A-Za-z0-9_.]*' "$@" | sed -E 's/^("|\\n)import //' | sort -u; }
imports_in_binary() { grep -aohE 'import (Qt|QtQml|QtQuick)(\.[A-Za-z][A-Za-z0-9_]*)*' "$@" | sed 's/^import //' | sort -u; }
# Reads the QML imports compiled into a binary and into the Qt libraries it loads, each binary once.
declare -A scanned=()
scan_binaries() {
  local -a todo=("$@")
  local file library name
  while ((${#todo[@]})); do
    file=${todo[0]}
    todo=("${todo[@]:1}")
    [ -n "${scanned[$file]:-}" ] && continue
    scanned[$file]=1
    while read -r name; do add "$name" 0; done < <(imports_in_binary "$file")
    for library in $(readelf -d "$file" 2>/dev/null | sed -nE 's/.*\(NEEDED\).*\[(libQt6[^]]*)\]/\1/p'); do
      todo+=("$lib_dir/$library")
    done
  done
}

declare -A seen=() required=()
queue=()
add() { # module, required (1) or optional (0)
  [ "$1" = Dorv ] && return
  if [ -z "${seen[$1]:-}" ]; then
    seen[$1]=1
    queue+=("$1")
  fi
  if [ "$2" = 1 ]; then required[$1]=1; fi
}

mapfile -t qml_files < <(find src -name '*.qml')
mapfile -t cpp_files < <(find src -name '*.cpp' -o -name '*.h')
while read -r module; do add "$module" 1; done < <(imports_in_qml "${qml_files[@]}"; imports_in_cpp "${cpp_files[@]}")

found=()
missing=()
while ((${#queue[@]})); do
  module=${queue[0]}
  queue=("${queue[@]:1}")
  folder=$qml_dir/${module//.//}
  if [ ! -f "$folder/qmldir" ]; then
    # QtQml's own types are built into Qt's QML library, which every module links.
    [ "$module" = QtQml ] && add QtQml.WorkerScript 0
    [ "$module" = QtQml ] || [ -z "${required[$module]:-}" ] || missing+=("$module")
    continue
  fi
  found+=("$module $folder")
  while read -r kind name; do
    case $kind in
      import | depends) add "$name" 1 ;;
      optional) add "$name" 0 ;;
    esac
  done < <(sed -nE 's/^(import|depends|optional import)[[:space:]]+([A-Za-z][A-Za-z0-9_.]*).*/\1 \2/p' "$folder/qmldir" |
    sed 's/^optional import/optional/')
  # A module's QML files and compiled-in QML import only as their types are used: what they name
  # counts where this machine has it.
  mapfile -t own_qml < <(sed -nE 's/.*[[:space:]]([^[:space:]]+\.qml)[[:space:]]*$/\1/p' "$folder/qmldir" | sort -u |
    while read -r file; do [ -f "$folder/$file" ] && echo "$folder/$file"; done)
  ((${#own_qml[@]} == 0)) || while read -r name; do add "$name" 0; done < <(imports_in_qml "${own_qml[@]}")
  mapfile -t plugins < <(find "$folder" -maxdepth 1 -name '*.so')
  ((${#plugins[@]} == 0)) || scan_binaries "${plugins[@]}"
done

if ((${#missing[@]})); then
  echo "qml-packages: the sources import QML modules that are not installed here: ${missing[*]}" >&2
  exit 1
fi

# One query for every folder: dpkg reads its whole file index each time.
declare -A package_of=()
folders=()
for entry in "${found[@]}"; do folders+=("${entry#* }/qmldir"); done
while IFS= read -r line; do
  package=${line%%: *}
  package_of[${line#*: }]=${package%%:*}
done < <(dpkg-query -S "${folders[@]}" 2>/dev/null || true)
for entry in "${found[@]}"; do
  read -r module folder <<< "$entry"
  package=${package_of[$folder/qmldir]:-}
  [ -n "$package" ] || { echo "qml-packages: no package holds $folder/qmldir" >&2; exit 1; }
  if ((modules_only)); then echo "$module $folder $package"; else echo "$package"; fi
done | sort -u
