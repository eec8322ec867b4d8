#!/usr/bin/env bash
# Takes the README's screenshots from the real program under Xvfb: the drive window
# with the bundled sample volume, then the results window after a scan of it.
# Usage: screenshots.sh [THEME] [LANGUAGE]   (default: Default en)
set -euo pipefail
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
gunzip -c samples/sample-ntfs.img.gz > "$work/sample-ntfs.img"
mkdir -p "$work/config/Quorvane" docs/screenshots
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
build/bin/zaruredovezu "$WORK/sample-ntfs.img" &
pid=$!
sleep 2
drive=$(window)
import -window "$drive" docs/screenshots/drive-window.png
# The sample row is checked on arrival; Start is the default button.
xdotool key --window "$drive" Return
sleep 3
results=$(window)
import -window "$results" docs/screenshots/results-window.png
kill "$pid"
SHOOT
XDG_CONFIG_HOME="$work/config" WORK="$work" xvfb-run -a -s "-screen 0 1680x1050x24" bash "$work/shoot.sh"
echo "wrote docs/screenshots/drive-window.png and docs/screenshots/results-window.png"
