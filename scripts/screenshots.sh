#!/usr/bin/env bash
# Takes the README's screenshots from the real program under Xvfb: the drive window
# with the bundled sample volume, the results window after a scan of it, and the
# completion window after every file was restored.
# Usage: screenshots.sh [--overwritten | --folders] [--small] [THEME] [LANGUAGE]   (default: Default en)
# --overwritten: instead a volume made by make-test-volume.sh --overwrite (a deleted file
# that a growing file partly took), into *-overwritten.png, without the drive window.
# --folders: likewise a volume made with --folders (files deleted from folders, one from
# an emptied Recycle Bin), into *-folders.png.
# --small: on an 800x600 screen, into *-800x600.png. A theme other than Default adds its
# name in small letters (*-dark.png).
set -euo pipefail
suffix=
volume_opts=
screen=1680x1050
while [ $# -gt 0 ]; do
    case "$1" in
        --overwritten) volume_opts="--overwrite --size-mb 8"; suffix=$suffix-overwritten ;;
        --folders) volume_opts="--folders --size-mb 16"; suffix=$suffix-folders ;;
        --small) screen=800x600; suffix=$suffix-800x600 ;;
        *) break ;;
    esac
    shift
done
[ "${1:-Default}" != Default ] && suffix=$suffix-$(echo "$1" | tr '[:upper:]' '[:lower:]')
cd "$(dirname "${BASH_SOURCE[0]}")/.."

need=()
for t in xvfb-run:xvfb import:imagemagick xdotool:xdotool; do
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
else
    gunzip -c samples/sample-ntfs.img.gz > "$work/sample-ntfs.img"
    image="$work/sample-ntfs.img"
fi
mkdir -p "$work/config/Quorvane" "$work/restored" docs/screenshots
printf '[General]\ntheme=%s\nlanguage=%s\n' "${1:-Default}" "${2:-en}" > "$work/config/Quorvane/Suite.conf"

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
[ -z "$OVERWRITTEN" ] && import -window "$drive" "docs/screenshots/drive-window$SUFFIX.png"
# The sample row is checked on arrival; Start is the default button.
xdotool key --window "$drive" Return
sleep 3
results=$(window)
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
    [ "$WIDTH" -lt 600 ] && import -window "$id" "docs/screenshots/completion-window$SUFFIX.png"
done
kill "$pid"
SHOOT
XDG_CONFIG_HOME="$work/config" WORK="$work" IMAGE="$image" SUFFIX="$suffix" OVERWRITTEN="$volume_opts" \
    xvfb-run -a -s "-screen 0 ${screen}x24" bash "$work/shoot.sh"
[ "$(ls "$work/restored" | wc -l)" -gt 0 ] || { echo "nothing was restored" >&2; exit 1; }
if [ -n "$volume_opts" ]; then
    echo "wrote docs/screenshots/{results,completion}-window$suffix.png"
else
    echo "wrote docs/screenshots/{drive,results,completion}-window$suffix.png"
fi
