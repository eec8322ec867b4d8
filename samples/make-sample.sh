#!/usr/bin/env bash
# Rebuilds the bundled sample volume next to this script:
#   sample-ntfs.img.gz         gzipped NTFS image with deleted files
#   sample-manifest.tsv        the deleted files (record, path, size, sha256, kind)
#   sample-deleted-dirs.tsv    the deleted directories (record, path)
# Needs root and FUSE, like make-test-volume.sh.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SIZE_MB=16
SEED=1

OUT="$(mktemp -d "${TMPDIR:-/tmp}/mksample.XXXXXX")"
trap 'rm -rf "$OUT"' EXIT

"$HERE/../scripts/make-test-volume.sh" "$OUT" --size-mb "$SIZE_MB" --seed "$SEED"

# -n keeps name and time out of the gzip header; NTFS's own timestamps and GUIDs still vary.
gzip -9 -n < "$OUT/volume.img" > "$OUT/sample-ntfs.img.gz"
mv "$OUT/sample-ntfs.img.gz" "$HERE/sample-ntfs.img.gz"
cp "$OUT/manifest.tsv" "$HERE/sample-manifest.tsv"
cp "$OUT/deleted-dirs.tsv" "$HERE/sample-deleted-dirs.tsv"

echo "wrote $HERE/sample-ntfs.img.gz ($(stat -c %s "$HERE/sample-ntfs.img.gz") bytes)"
