#!/usr/bin/env bash
# The desktop entry is valid, and with the MIME type installed (in a
# scratch data folder) a .zlb file and a stored archive under another name
# are both application/x-zabalko.
# Usage: desktop_test.sh SOURCE_DIR ZABALKO_BINARY
set -euo pipefail
src=$1
zabalko=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

desktop-file-validate "$src/packaging/zabalko-demo.desktop"

mkdir -p "$scratch/data/mime/packages" "$scratch/in"
cp "$src/packaging/zabalko-mime.xml" "$scratch/data/mime/packages/zabalko.xml"
update-mime-database "$scratch/data/mime" 2>/dev/null
echo "some text, some text, some text" > "$scratch/in/a.txt"
"$zabalko" pack -q "$scratch/packed.zlb" "$scratch/in/a.txt"
"$zabalko" pack -q --level none "$scratch/stored.bin" "$scratch/in/a.txt"

export XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=
for file in packed.zlb stored.bin; do
    type=$(xdg-mime query filetype "$scratch/$file")
    if [ "$type" != application/x-zabalko ]; then
        echo "$file is '$type', not application/x-zabalko" >&2
        exit 1
    fi
done
# And a file of another kind is not taken for one.
type=$(xdg-mime query filetype "$scratch/in/a.txt")
[ "$type" = text/plain ] || { echo "a.txt is '$type'" >&2; exit 1; }
