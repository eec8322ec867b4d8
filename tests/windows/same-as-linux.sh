#!/usr/bin/env bash
# The Windows command line (under Wine) against the Linux one on the bundled sample: the
# same JSON rows from scan and restore, and byte-identical restored files. The sample holds
# no name that Windows refuses, so the Linux build, which keeps a record's own name, and the
# Windows build, which makes every name Windows-safe, give it the same names
# (tests/test_cli.cpp covers names the two systems treat apart).
#   same-as-linux.sh LINUX_CLI WINDOWS_CLI SAMPLE_GZ
set -euo pipefail
linux=$1 windows=$2 sample=$3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
gunzip -c "$sample" >sample.img

"$linux" scan --json sample.img >linux-scan.json
wine "$windows" scan --json sample.img | tr -d '\r' >windows-scan.json
[ -s linux-scan.json ] || { echo "the Linux scan found nothing" >&2; exit 1; }
diff linux-scan.json windows-scan.json

"$linux" restore sample.img --all --json --to linux >linux-restore.json
wine "$windows" restore sample.img --all --json --to windows | tr -d '\r' >windows-restore.json
# The paths differ by the folder's name and the separator only.
diff <(sed 's|"path":"linux/|"path":"OUT/|' linux-restore.json) \
     <(sed 's|"path":"windows\\\\|"path":"OUT/|' windows-restore.json)
diff -r linux windows
echo "same rows ($(wc -l <linux-scan.json) found, $(wc -l <linux-restore.json) restored) and the same files"
