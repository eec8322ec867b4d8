#!/usr/bin/env bash
# Builds an NTFS image full of deleted files for the scan benchmark:
#   make-bench-volume.sh OUT.img
# Needs root (FUSE mount). Reuses OUT.img when OUT.img.done matches the parameters.
# Tunables (environment): ZR_BENCH_FILES (200000), ZR_BENCH_PER_DIR (1000),
# ZR_BENCH_SIZE (2G), ZR_BENCH_JOBS (2).
set -euo pipefail

usage() { echo "usage: $0 OUT.img" >&2; exit 2; }
[[ $# -eq 1 ]] || usage
out=$1

files=${ZR_BENCH_FILES:-200000}
per_dir=${ZR_BENCH_PER_DIR:-1000}
size=${ZR_BENCH_SIZE:-2G}
jobs=${ZR_BENCH_JOBS:-2}
params="files=$files per_dir=$per_dir size=$size deleted=every-second"
marker=$out.done

if [[ -f $out && -f $marker && "$(cat "$marker")" == "$params" ]]; then
    echo "reusing $out ($params)" >&2
    exit 0
fi

if ! command -v mkntfs >/dev/null || ! command -v ntfs-3g >/dev/null; then
    [[ $EUID -eq 0 ]] || { echo "$0: install ntfs-3g (mkntfs, ntfs-3g) first" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y ntfs-3g >&2
fi
[[ $EUID -eq 0 ]] || { echo "$0: mounting with ntfs-3g needs root" >&2; exit 1; }
command -v python3 >/dev/null || { echo "$0: python3 is needed" >&2; exit 1; }

rm -f "$marker"
partial=$out.partial
mnt=$(mktemp -d "${TMPDIR:-/tmp}/zr-bench-mnt.XXXXXX")
fuse_pid=
cleanup() {
    if [[ -n $fuse_pid ]] && kill -0 "$fuse_pid" 2>/dev/null; then
        umount "$mnt" 2>/dev/null || true
        wait "$fuse_pid" 2>/dev/null || true
    fi
    rmdir "$mnt" 2>/dev/null || true
    rm -f "$mnt.log"
}
trap cleanup EXIT
trap 'rm -f "$partial"' ERR

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
t_all=$(now)

# A sparse file: only the MFT and the directory indexes ever get written.
rm -f "$partial"
truncate -s "$size" "$partial"
if ! log=$(mkntfs -F -Q -q -L zr-bench "$partial" 2>&1); then
    echo "$log" >&2
    rm -f "$partial"
    exit 1
fi

# no_detach keeps ntfs-3g our child, so waiting for it after umount means
# everything has reached the image file.
ntfs-3g -o noatime,no_detach "$partial" "$mnt" >"$mnt.log" 2>&1 &
fuse_pid=$!
for _ in $(seq 200); do
    mountpoint -q "$mnt" && break
    kill -0 "$fuse_pid" 2>/dev/null || break
    sleep 0.05
done
mountpoint -q "$mnt" || { echo "$0: ntfs-3g did not mount $partial:" >&2; cat "$mnt.log" >&2; exit 1; }

# mknod avoids the open/flush/release round trips an open()+close() costs through FUSE;
# with two workers one is always queued while ntfs-3g serves the other.
t_fill=$(now)
python3 - "$mnt" "$files" "$per_dir" "$jobs" <<'EOF'
import os, stat, sys, time
from concurrent.futures import ProcessPoolExecutor

root, files, per_dir, jobs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
dirs = (files + per_dir - 1) // per_dir

def names(d, step):
    return ('f%07d.dat' % i for i in range(d * per_dir, min(files, (d + 1) * per_dir), step))

def create(d):
    path = os.path.join(root, 'd%04d' % d)
    os.mkdir(path)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    for n in names(d, 1):
        os.mknod(n, 0o644 | stat.S_IFREG, dir_fd=fd)
    os.close(fd)

def delete(d):
    fd = os.open(os.path.join(root, 'd%04d' % d), os.O_RDONLY | os.O_DIRECTORY)
    for n in names(d, 2):
        os.unlink(n, dir_fd=fd)
    os.close(fd)

with ProcessPoolExecutor(jobs) as pool:
    for phase in (create, delete):
        t = time.monotonic()
        list(pool.map(phase, range(dirs)))
        print('  %-7s %.1f s' % (phase.__name__, time.monotonic() - t), file=sys.stderr)
EOF
t_umount=$(now)
umount "$mnt"
wait "$fuse_pid"
fuse_pid=
echo "  umount  $(since "$t_umount") s" >&2

mv -f "$partial" "$out"
echo "$params" >"$marker"
echo "built $out: $files files in $(( (files + per_dir - 1) / per_dir )) directories, $(( files / 2 )) deleted;" \
     "fill $(since "$t_fill") s, total $(since "$t_all") s" >&2
