#!/usr/bin/env bash
# Instructions that the library executes per load of each machine of
# bench_discovery, held in memory, counted by callgrind: the whole load less
# the in-memory tree's own reads and listings, so that the figure is the
# library's alone and does not vary with the machine's load.
#
#   bench/discovery-instructions.sh BIN_DIR [MACHINE]...   (default: 128 1024)
set -euo pipefail
bin=${1:?usage: discovery-instructions.sh BIN_DIR [MACHINE]...}
shift
machines=("$@")
[ "${#machines[@]}" -gt 0 ] || machines=(128 1024)
loads=4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for m in "${machines[@]}"; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$bin/bench_discovery" --load-memory "$m" "$loads" \
    >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" | awk -v m="$m" -v n="$loads" '
    { gsub(",", "", $1) }
    /plix_topology_load /      { load += $1 }
    /MemorySysfs::(read_file|list_dir|open_dir|read_at|list_at|close_dir)\(/ { seam += $1 }
    END { printf "%s: %.0f instructions per load (%.0f in the in-memory tree)\n", m, (load - seam) / n, seam / n }'
done
