#!/usr/bin/env bash
# Takes the README's screenshots from the real program under Xvfb: the drive window
# with the bundled sample volume, the results window after a scan of it, and the
# completion window after every file was restored.
# Usage: screenshots.sh [--overwritten | --folders | --deep] [--small] [THEME] [LANGUAGE]   (default: Default en)
# --overwritten: instead a volume made by make-test-volume.sh --overwrite (a deleted file
# that a growing file partly took), into *-overwritten.png, without the drive window.
# --folders: likewise a volume made with --folders (files deleted from folders, one from
# an emptied Recycle Bin), into *-folders.png.
# --deep: with the deep scan checked, a FAT32 memory card whose photos went with a
# format, into {drive,results}-window-deep.png; the restored photos must match the
# ones copied onto it.
# --preview: the memory card of --deep, its first photo selected with the preview pane
# shown, then the thumbnail view, into results-window-{preview,thumbnails}.png; nothing restored.
# --small: on an 800x600 screen, into *-800x600.png. A theme other than Default adds its
# name in small letters (*-dark.png).
set -euo pipefail
suffix=
volume_opts=
deep=
preview=
screen=1680x1050
while [ $# -gt 0 ]; do
    case "$1" in
        --overwritten) volume_opts="--overwrite --size-mb 8"; suffix=$suffix-overwritten ;;
        --folders) volume_opts="--folders --size-mb 16"; suffix=$suffix-folders ;;
        --deep) deep=1; suffix=$suffix-deep ;;
        --preview) deep=1; preview=1 ;;
        --small) screen=800x600; suffix=$suffix-800x600 ;;
        *) break ;;
    esac
    shift
done
[ "${1:-Default}" != Default ] && suffix=$suffix-$(echo "$1" | tr '[:upper:]' '[:lower:]')
cd "$(dirname "${BASH_SOURCE[0]}")/.."

need=()
tools="xvfb-run:xvfb import:imagemagick xdotool:xdotool"
[ -n "$deep" ] && tools="$tools mkfs.vfat:dosfstools mcopy:mtools exiftool:libimage-exiftool-perl"
for t in $tools; do
    command -v "${t%%:*}" >/dev/null || need+=("${t#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x build/bin/zaruredovezu ] || { cmake -S . -B build -G Ninja >/dev/null && ninja -C build zaruredovezu; }

work=$(mktemp -d -t zaruredovezu-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ -n "$volume_opts" ]; then
    # shellcheck disable=SC2086
    bash scripts/make-test-volume.sh "$work/volume" $volume_opts >/dev/null
    image="$work/volume/volume.img"
elif [ -n "$deep" ]; then
    # A camera's card: photos, one with the time it was taken, then formatted.
    mkdir -p "$work/photos"
    for n in 1 2 3; do convert -size 1024x768 plasma: -quality 88 "$work/photos/IMG_000$n.JPG"; done
    exiftool -q -overwrite_original -DateTimeOriginal="2024:07:14 10:20:30" -Make=Canon -Model="EOS 80D" \
        "$work/photos/IMG_0001.JPG"
    convert -size 640x480 gradient:navy-gold "$work/photos/map.png"
    if [ -n "$preview" ]; then
        convert -size 1024x768 plasma:orange-purple -quality 88 "$work/photos/IMG_0004.JPG"
        python3 - "$work/photos/report.pdf" <<'PDF'
import sys
text = b"BT /F1 28 Tf 60 720 Td (Quarterly report) Tj 0 -40 Td /F1 16 Tf (Sales rose in every region.) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out, at = b"%PDF-1.4\n", []
for i, o in enumerate(objs):
    at.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % a for a in at)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PDF
    fi
    image="$work/camera-card.img"
    truncate -s 40M "$image"
    mkfs.vfat -F 32 -n CARD "$image" >/dev/null
    mcopy -i "$image" "$work"/photos/* ::/
    mkfs.vfat -F 32 -n CARD "$image" >/dev/null
else
    gunzip -c samples/sample-ntfs.img.gz > "$work/sample-ntfs.img"
    image="$work/sample-ntfs.img"
fi
mkdir -p "$work/config/Quorvane" "$work/restored" docs/screenshots
printf '[General]\ntheme=%s\nlanguage=%s\n' "${1:-Default}" "${2:-en}" > "$work/config/Quorvane/Suite.conf"
[ -n "$deep" ] && printf '[General]\nDeepScan=true\n' > "$work/config/Quorvane/ZaruRedovezu.conf"
[ -n "$preview" ] && printf '[Preview]\nshown=true\n' >> "$work/config/Quorvane/ZaruRedovezu.conf"

cat > "$work/shoot.sh" <<'SHOOT'
#!/usr/bin/env bash
set -eu
window() {  # waits for the program's visible window
    for _ in $(seq 1 50); do
        id=$(xdotool search --onlyvisible --name "Quorvane" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.2
    done
    echo "no window" >&2; exit 1
}
build/bin/zaruredovezu "$IMAGE" &
pid=$!
sleep 2
drive=$(window)
[ -z "$OVERWRITTEN$PREVIEW" ] && import -window "$drive" "docs/screenshots/drive-window$SUFFIX.png"
# The sample row is checked on arrival; Start is the default button.
xdotool key --window "$drive" Return
sleep 3
results=$(window)
if [ -n "$PREVIEW" ]; then
    # The first row selected (by its name, right of the check box), then the thumbnails.
    eval "$(xdotool getwindowgeometry --shell "$results")"
    xdotool mousemove $((X + 420)) $((Y + 93)) click 1
    sleep 2
    import -window "$results" "docs/screenshots/results-window-preview$SUFFIX.png"
    xdotool key --window "$results" ctrl+t
    sleep 3
    import -window "$results" "docs/screenshots/results-window-thumbnails$SUFFIX.png"
    kill "$pid"
    exit 0
fi
import -window "$results" "docs/screenshots/results-window$SUFFIX.png"
# Check every row with the header box, restore, and type the folder into the dialog.
# The points are those of the results window at its opening size (Restore: from the right).
eval "$(xdotool getwindowgeometry --shell "$results")"
xdotool mousemove $((X + 280)) $((Y + 71)) click 1
sleep 0.3
xdotool mousemove $((X + WIDTH - 64)) $((Y + 412)) click 1
sleep 1.5
xdotool type --delay 20 "$WORK/restored"
xdotool key Return
sleep 2
for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" -lt 600 ] && [ -z "$DEEP" ] && import -window "$id" "docs/screenshots/completion-window$SUFFIX.png"
done
kill "$pid"
SHOOT
XDG_CONFIG_HOME="$work/config" WORK="$work" PREVIEW="$preview" IMAGE="$image" SUFFIX="$suffix" OVERWRITTEN="$volume_opts" DEEP="$deep" \
    xvfb-run -a -s "-screen 0 ${screen}x24" bash "$work/shoot.sh"
if [ -n "$preview" ]; then
    echo "wrote docs/screenshots/results-window-{preview,thumbnails}$suffix.png"
    exit 0
fi
[ "$(ls "$work/restored" | wc -l)" -gt 0 ] || { echo "nothing was restored" >&2; exit 1; }
if [ -n "$deep" ]; then
    hashes() { (cd "$1" && sha256sum -- * | cut -d' ' -f1 | sort); }
    [ "$(hashes "$work/photos")" = "$(hashes "$work/restored")" ] ||
        { echo "the restored photos differ from those on the card" >&2; exit 1; }
    echo "wrote docs/screenshots/{drive,results}-window$suffix.png"
elif [ -n "$volume_opts" ]; then
    echo "wrote docs/screenshots/{results,completion}-window$suffix.png"
else
    echo "wrote docs/screenshots/{drive,results,completion}-window$suffix.png"
fi
