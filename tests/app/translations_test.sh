#!/usr/bin/env bash
# Every text of the window's own has its translation in every language, and no language
# keeps one for a text the window no longer has: lupdate, run over the sources into copies
# of the translation files, must find nothing to add, mark or drop.
#   translations_test.sh SOURCE_DIR LUPDATE
set -euo pipefail
sources=$1
lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$sources"
status=0
for file in translations/*.ts; do
  copy=$work/$(basename "$file")
  cp "$file" "$copy"
  options=(-silent -locations none)
  # English is the source; its file holds only the plural forms.
  [[ $file == *_en.ts ]] && options+=(-pluralonly)
  "$lupdate" "${options[@]}" ./*.cpp ./*.h -ts "$copy"
  if grep -qE 'type="(unfinished|vanished|obsolete)"' "$copy"; then
    echo "$file: texts without a translation, or translations of texts that are gone:" >&2
    grep -B3 -E 'type="(unfinished|vanished|obsolete)"' "$copy" | grep -E '<source>' >&2
    status=1
  elif ! diff -u "$file" "$copy" >&2; then
    echo "$file: not as lupdate writes it (above: what lupdate would change)" >&2
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "every language has every text, and nothing else"
exit $status
