#!/usr/bin/env bash
# Builds the program and runs it on the bundled sample volume. With a display, the
# drive selection window opens with the sample listed (and checked): press Start scan.
# Without one, the command-line front end lists the sample's deleted files and
# restores them into a temporary folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$(nproc)" zaruredovezu zaruredovezu-cli zr_data

work=$(mktemp -d -t zaruredovezu-sample.XXXXXX)
gunzip -c samples/sample-ntfs.img.gz > "$work/sample-ntfs.img"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Opening the drive selection window with the sample volume $work/sample-ntfs.img"
    exec build/bin/zaruredovezu "$work/sample-ntfs.img"
fi

cat <<TXT
No display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the windows cannot
open here. Run this command from a desktop session, or under a virtual display with
    xvfb-run -a bash scripts/run.sh
(scripts/screenshots.sh shows both windows that way). Meanwhile, the command line:

TXT
echo "== deleted files on the sample volume ($work/sample-ntfs.img)"
build/bin/zaruredovezu-cli scan "$work/sample-ntfs.img"
echo "== restoring them into $work/restored"
status=0
build/bin/zaruredovezu-cli restore "$work/sample-ntfs.img" --all --to "$work/restored" || status=$?
ls -l "$work/restored"
exit $status
