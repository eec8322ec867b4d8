#!/usr/bin/env bash
# Builds the program and runs it on the bundled sample volume: lists its deleted
# files and restores them into a temporary folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$(nproc)"

work=$(mktemp -d -t zaruredovezu-sample.XXXXXX)
gunzip -c samples/sample-ntfs.img.gz > "$work/sample-ntfs.img"
echo "== deleted files on the sample volume ($work/sample-ntfs.img)"
build/bin/zaruredovezu-cli scan "$work/sample-ntfs.img"
echo "== restoring them into $work/restored"
status=0
build/bin/zaruredovezu-cli restore "$work/sample-ntfs.img" --all --to "$work/restored" || status=$?
ls -l "$work/restored"
exit $status
