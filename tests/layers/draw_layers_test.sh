#!/usr/bin/env bash
# The drawing of the layers over a table of its own: the drawing --write puts
# in a page passes --check; a row of the table changed, a drawing edited by
# hand or a page without the markers fails it.
#   draw_layers_test.sh SCRIPTS   (the folder holding check-layers and draw-layers)
set -uo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
mkdir -p "$work/scripts"
cp "$scripts/draw-layers" "$work/scripts/"
draw="$work/scripts/draw-layers"

table() {  # the table's allowed rows, as check-layers writes them
  printf '    allowed["%s"] = "%s"\n' "$@" >"$work/scripts/check-layers"
}
page() { printf 'Text before.\n\n<!-- layers -->\n<!-- /layers -->\n\nText after.\n' >"$work/page.md"; }
expect() {  # expect pass|fail WHAT ARGS...: runs draw-layers with ARGS
  local want=$1 what=$2 status
  shift 2
  "$draw" "$@" >"$work/out" 2>&1
  status=$?
  if [[ $want == pass && $status != 0 ]] || [[ $want == fail && $status == 0 ]]; then
    echo "FAILED: $what: expected $want, status $status:"
    cat "$work/out"
    failed=1
  fi
}

table top "top mid low" mid "mid low" low "low"
page
expect pass "writing the drawing" --write "$work/page.md"
expect pass "the drawing just written" --check "$work/page.md"
drawn=$(sed -n '/^<!-- layers -->$/,/^<!-- \/layers -->$/p' "$work/page.md")
want='<!-- layers -->
```text
top/  ->  mid/  low/
mid/  ->        low/
low/  ->  nothing but itself
```
<!-- /layers -->'
if [[ $drawn != "$want" ]]; then
  echo "FAILED: the drawing is"$'\n'"$drawn"$'\n'"expected"$'\n'"$want"
  failed=1
fi
if ! grep -q '^Text before\.$' "$work/page.md" || ! grep -q '^Text after\.$' "$work/page.md"; then
  echo "FAILED: --write changed the text around the drawing"
  failed=1
fi

table top "top low" mid "mid low" low "low"
expect fail "a row of the table changed" --check "$work/page.md"

table top "top mid low" mid "mid low" low "low"
sed -i 's|^mid/  ->        low/$|mid/  ->  top/  low/|' "$work/page.md"
expect fail "a drawing edited by hand" --check "$work/page.md"

printf 'No drawing here.\n' >"$work/page.md"
expect fail "a page without the markers" --check "$work/page.md"

: >"$work/scripts/check-layers"
page
expect fail "a table without rows" --write "$work/page.md"

exit $failed
