#!/bin/sh
# Draws the program's pictures: theme pictures, brand logos, file and drive icons,
# the application icon. Needs ImageMagick 6 (convert) and the DejaVu fonts.
# Run from anywhere; the PNGs are committed, so a build does not need this script.
set -eu
cd "$(dirname "$0")"

FONT=DejaVu-Sans
BOLD=DejaVu-Sans-Bold
# Plain PNGs: no timestamps or names, so a rerun changes nothing in the tree.
png() { convert "$@" -strip -define png:exclude-chunks=date,time "$out"; }

# Theme pictures: logo background, caption band, quick-help question and close icons.
theme() {
  dir=Themes/$1; top=$2; bottom=$3; band1=$4; band2=$5; line=$6; qfill=$7; qtext=$8; xcol=$9
  out=$dir/LogoBack.png
  png -size 250x90 gradient:"$top"-"$bottom" \
      -fill none -stroke "$line" -strokewidth 1 \
      -draw "path 'M 0,70 C 60,50 120,88 250,58'" -draw "path 'M 0,80 C 80,62 150,92 250,70'"
  out=$dir/CaptionBand.png
  png -size 250x26 gradient:"$band1"-"$band2" -fill "$line" -draw "line 0,25 249,25"
  out=$dir/QuickHelp.png
  png -size 16x16 xc:none -fill "$qfill" -stroke none -draw "circle 7.5,7.5 7.5,0.5" \
      -fill "$qtext" -font "$BOLD" -pointsize 12 -gravity center -annotate +0+0 "?"
  out=$dir/CloseQuickTip.png
  png -size 16x16 xc:none -stroke "$xcol" -strokewidth 2 -draw "line 4,4 11,11" -draw "line 11,4 4,11"
}
theme Default "#ffffff" "#e9eff5" "#fafbfc" "#e6ebf0" "#d2dce3" "#3b7dd8" "#ffffff" "#7a8794"
theme Dark    "#3a3f47" "#2a2e34" "#454b55" "#363b43" "#59616d" "#6fa8f0" "#1e2227" "#b8c2cc"

# Brand logos, one per edition: a mark and the suite name, with the edition below.
logo() {
  out=brand/logo_qv_ed$1.png
  png -size 200x60 xc:none \
      -fill "$2" -stroke none -draw "roundrectangle 4,8 47,51 9,9" \
      -fill white -font "$BOLD" -pointsize 30 -gravity northwest -annotate +11+8 "Q" \
      -fill "$2" -font "$BOLD" -pointsize 24 -annotate +56+6 "Quorvane" \
      -fill "$3" -font "$FONT" -pointsize 13 -annotate +58+36 "$4"
}
logo 1 "#2e7bd6" "#3d82d4" "Home"
logo 2 "#2a9a58" "#30a062" "Professional"
logo 3 "#7b4fd0" "#8560d0" "Business"
logo 4 "#e0731c" "#e07f30" "Technician"

# The fallback file icon: a blank sheet with a folded corner.
sheet() {
  s=$1; out=$2; k=$(( s * 5 / 16 )); r=$(( s * 13 / 16 )); l=$(( s * 2 / 16 )); b=$(( s - 1 ))
  png -size ${s}x${s} xc:none -fill white -stroke "#8a949e" -strokewidth 1 \
      -draw "polygon $l,0 $((r - k)),0 $r,$k $r,$b $l,$b" \
      -fill "#dfe4e9" -draw "polygon $((r - k)),0 $((r - k)),$k $r,$k"
}
sheet 16 icons/NoneIcon.png
sheet 32 icons/NoneIcon@2x.png

# Drives: a grey box with a green light; the system drive wears a blue badge.
out=icons/drive.png
png -size 16x16 xc:none -fill "#c9d0d8" -stroke "#6b7580" -draw "roundrectangle 1,4 14,11 2,2" \
    -stroke none -fill "#3fb950" -draw "rectangle 11,9 12,9" -fill "#8a949e" -draw "rectangle 3,9 8,9"
out=icons/drive-system.png
png icons/drive.png -fill "#2e7bd6" -stroke white -strokewidth 1 -draw "roundrectangle 9,0 15,6 1,1"

# The application icon: a disk platter with a green "bring back" arrow.
appicon() {
  out=icons/zaruredovezu-$1.png
  convert -size 256x256 xc:none \
      \( -size 224x224 gradient:"#3d8be0"-"#1d4f99" \) -geometry +16+16 -composite \
      \( -size 256x256 xc:black -fill white -draw "roundrectangle 16,16 239,239 44,44" \) \
      -alpha off -compose copy_opacity -composite -compose over \
      -fill "#eef3f8" -stroke "#c5d3e2" -strokewidth 4 -draw "circle 112,116 112,40" \
      -fill none -stroke "#d5e0ec" -strokewidth 3 -draw "circle 112,116 112,62" \
      -fill "#8a9bb0" -stroke none -draw "circle 112,116 112,100" \
      -fill "#2faa5c" -stroke white -strokewidth 6 -draw "circle 182,182 182,134" \
      -fill none -stroke white -strokewidth 9 -draw "ellipse 182,184 21,21 -50,175" \
      -fill white -stroke none -draw "polygon 148,180 174,180 161,160" \
      -resize $1x$1 -strip -define png:exclude-chunks=date,time "$out"
}
for s in 256 128 48; do appicon $s; done

# The completion window: a green tick when every file came back whole, an amber
# warning when some did not.
out=icons/RestoreOK.png
png -size 48x48 xc:none -fill "#2ea44f" -stroke "#23873f" -strokewidth 2 -draw "circle 23.5,23.5 23.5,2" \
    -fill none -stroke white -strokewidth 5 \
    -draw "stroke-linecap round stroke-linejoin round polyline 13,25 21,33 35,16"
out=icons/RestoreWarning.png
png -size 48x48 xc:none -fill "#f0a020" -stroke "#c07a10" -strokewidth 2 -draw "roundrectangle 4,4 43,43 6,6" \
    -fill white -stroke none -draw "roundrectangle 21,10 26,30 2,2" -draw "circle 23.5,37 23.5,34"
