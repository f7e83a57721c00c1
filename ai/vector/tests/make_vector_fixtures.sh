#!/usr/bin/env bash
# Makes the small vector files of the vector file tests (tests/fixtures/) and checks each with an
# independent tool: xmllint and rsvg-convert for the drawings, Ghostscript for the EPS, pdfinfo and
# qpdf for the PDF and AI files. The files that must NOT pass as their format are checked to be what
# they are instead (an HTML page, a PDF 1.7, an element that is not an SVG one). Run from anywhere; it rewrites
# the folder's files and fails on the first check that does not hold.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/fixtures"
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

drawing='<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64"><rect x="8" y="8" width="48" height="48" fill="#2a7de1"/><circle cx="32" cy="32" r="12" fill="#ffffff"/></svg>'

printf '%s\n' "$drawing" > drawing.svg
# A byte-order mark and a CRLF before the first tag.
printf '\xEF\xBB\xBF\r\n%s\r\n' "$drawing" > bom_crlf.svg
printf '<?xml version="1.0" encoding="UTF-8"?>\n%s\n' "$drawing" > declared.svg
printf '<!-- made by hand -->\n%s\n' "$drawing" > comment_first.svg
# 300 spaces: the first tag lies beyond the 256 bytes that are looked at.
{ printf '%300s' ''; printf '%s\n' "$drawing"; } > spaces_300.svg
printf '<SVG xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="8" height="8"/></SVG>\n' > upper_case.svg
# A drawing that carries a script and an event handler: the clipboard copy must lose both.
printf '%s\n' '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" onload="alert(1)"><script>alert(2)</script><rect x="8" y="8" width="48" height="48" fill="#2a7de1"/></svg>' > scripted.svg
printf '<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>\n' > error_page.html

cat > drawing.eps <<'EPS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 64 64
%%Pages: 0
%%EndComments
0.16 0.49 0.88 setrgbcolor
8 8 48 48 rectfill
1 setgray
32 32 12 0 360 arc fill
%%EOF
EPS

pdf() {  # level output: the EPS through Ghostscript's PDF writer, with fixed ids
  gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pdfwrite -dCompatibilityLevel="$1" \
    -sOutputFile="$work/raw.pdf" drawing.eps
  qpdf --deterministic-id --min-version="$1" --force-version="$1" "$work/raw.pdf" "$2"
}
pdf 1.4 drawing_14.pdf
pdf 1.7 drawing_17.pdf
# An AI file as the service writes it: a PDF 1.4 document.
cp drawing_14.pdf drawing.ai

# The checks.
for f in drawing.svg bom_crlf.svg declared.svg comment_first.svg spaces_300.svg scripted.svg; do
  xmllint --noout "$f"
done
xmllint --noout upper_case.svg
for f in drawing.svg bom_crlf.svg declared.svg comment_first.svg spaces_300.svg; do
  rsvg-convert "$f" -o "$work/out.png"
done
if rsvg-convert upper_case.svg -o "$work/out.png" 2> /dev/null; then
  echo "upper_case.svg drew as SVG" >&2
  exit 1
fi
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage drawing.eps
for f in drawing_14.pdf drawing_17.pdf drawing.ai; do
  pdfinfo "$f" > /dev/null
  qpdf --check "$f" > /dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$f"
done
[ "$(pdfinfo drawing_14.pdf | sed -n 's/^PDF version: *//p')" = 1.4 ]
[ "$(pdfinfo drawing.ai | sed -n 's/^PDF version: *//p')" = 1.4 ]
[ "$(pdfinfo drawing_17.pdf | sed -n 's/^PDF version: *//p')" = 1.7 ]
xmllint --html --noout error_page.html
[ "$(xmllint --html --xpath 'string(//title)' error_page.html)" = "502 Bad Gateway" ]
echo "vector fixtures made and checked in $out"
