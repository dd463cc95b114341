#!/usr/bin/env bash
# Links a game's .pk3 archives into a pak folder as legacy paks (.lgy) and prints the engine options
# that mount them all: a map's own pak rarely holds the textures its walls use.
# usage: scripts/nexuiz-paks.sh PAKDIR [DATADIR]   (DATADIR defaults to Debian's nexuiz-data)
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 PAKDIR [DATADIR]" >&2
    exit 2
fi
data=$(cd "${2:-/usr/share/games/nexuiz/data}" && pwd)
mkdir -p "$1"
pakdir=$(cd "$1" && pwd)

shopt -s nullglob
archives=("$data"/*.pk3)
if [[ ${#archives[@]} -eq 0 ]]; then
    echo "$0: no .pk3 files in $data" >&2
    exit 1
fi

names=()
for archive in "${archives[@]}"; do
    name=$(basename "$archive" .pk3)
    # the list of extra paks is split into words, so a name must be a single plain word
    if [[ ! $name =~ ^[A-Za-z0-9._+-]+$ ]]; then
        echo "$0: skipping $archive: its name is not a plain word" >&2
        continue
    fi
    ln -sfn "$archive" "$pakdir/$name.lgy"
    names+=("$name")
done

echo "-set fs_legacypaks 1 -pakpath $pakdir -set fs_extrapaks \"${names[*]}\""
