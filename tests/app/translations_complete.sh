#!/bin/sh
# Every text of the demo has its English: lupdate finds no text in the
# sources that the kept translation lacks, and lrelease none unfinished.
# Usage: translations_complete.sh SOURCE_DIR
set -eu
src=$1
tools=/usr/lib/qt6/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/app/translations/zabalko_demo_en.ts" "$work/en.ts"
found=$("$tools/lupdate" -source-language cs_CZ -target-language en "$src"/app/*.cpp "$src"/app/*.h -ts "$work/en.ts")
released=$("$tools/lrelease" "$work/en.ts" -qm "$work/en.qm")
case "$found" in
*"(0 new and"*) ;;
*) echo "$found"; echo "texts without English: run lupdate on app/translations/zabalko_demo_en.ts and translate them"; exit 1 ;;
esac
case "$released" in
*" 0 unfinished"*) ;;
*) echo "$released"; echo "unfinished English texts in app/translations/zabalko_demo_en.ts"; exit 1 ;;
esac
echo "every text has its English"
