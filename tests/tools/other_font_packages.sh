#!/usr/bin/env bash
# The font tests again over a font source that other font packages changed, as
# fonts-urw-base35 changes Debian's: its Type1 directory holds further Type 1 fonts under other
# names and encodings, fonts in forms the server does not read, and aliases (quoted, with
# blanks) from other names to the new fonts. The tests must pass over that source as over the
# machine's own. Usage: other_font_packages.sh <build directory>
set -euo pipefail
build=$1
system=/usr/share/fonts/X11
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source=$work/source
mkdir -p "$source/Type1" "$work/prepared"
ln -s "$system/misc" "$source/misc"
ln -s "$system/75dpi" "$source/75dpi"
for file in "$system/Type1"/*; do
    [[ $(basename "$file") == fonts.* ]] || ln -s "$file" "$source/Type1/"
done

# Two more families' files, copies of the machine's own outlines under names of their own.
outlines=("$system/Type1"/*.pfb)
cp "${outlines[0]}" "$source/Type1/ovxgothic-book.pfb"
cp "${outlines[1]}" "$source/Type1/ovxgothic-bookoblique.pfb"
cp "${outlines[0]}" "$source/Type1/ovxgothic-book.t1"
echo "not read" > "$source/Type1/ovxgothic-book.otf"
{
    tail -n +2 "$system/Type1/fonts.dir"
    for encoding in iso8859-1 iso8859-2 iso8859-15 iso10646-1 adobe-standard; do
        echo "ovxgothic-book.pfb -ovx-ovx gothic-book-r-normal--0-0-0-0-p-0-$encoding"
        echo "ovxgothic-bookoblique.pfb -ovx-ovx gothic-book-o-normal--0-0-0-0-p-0-$encoding"
    done
    echo "ovxgothic-book.t1 -ovx-ovx gothic-book-r-normal--0-0-0-0-p-0-koi8-r"
    echo "ovxgothic-book.otf -ovx-ovx gothic-book-r-normal--0-0-0-0-p-0-iso8859-5"
} > "$work/lines"
{ wc -l < "$work/lines"; cat "$work/lines"; } > "$source/Type1/fonts.dir"
cat > "$source/Type1/fonts.alias" <<'ALIASES'
! Other names for the new fonts, as fonts-urw-base35 gives Adobe's names to its own.
"-adobe-avant garde gothic-book-r-normal--0-0-0-0-p-0-iso8859-1" "-ovx-ovx gothic-book-r-normal--0-0-0-0-p-0-iso8859-1"
"-adobe-avant garde gothic-book-o-normal--0-0-0-0-p-0-iso8859-1" "-ovx-ovx gothic-book-o-normal--0-0-0-0-p-0-iso8859-1"
ALIASES

for form in misc:pcf 75dpi:pcfz Type1:copy; do
    name=${form%%:*}
    "$build/tools/fontprep/fontprep" "$source/$name" "$work/prepared/$name" "${form#*:}"
done
grep -q "ovx gothic-book-o-normal--0-0-0-0-p-0-adobe-standard" "$work/prepared/Type1/fonts.dir"
! grep -q "ovxgothic-book.t1\|ovxgothic-book.otf" "$work/prepared/Type1/fonts.dir"

export XSERVER_PREPARED_FONTS=$work/prepared
"$build/tests/windowing/test_windowing" \
    --gtest_filter='FontSystem.Prepared*:FontSystem.FontPrep*:PreparedFonts.*:PreparedFonts_.*:ScaledOpens.*'
"$build/tests/server/wire/test_server_wire" \
    --gtest_filter='WireTest.Xlsfonts*:WireTest.EveryListedName*:WireTest.FontSets*:WireTest.XsetChanges*:ByteOrders/FontListWire.*'
