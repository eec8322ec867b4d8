#!/usr/bin/env bash
# Builds the two volumes of the restore benchmark, as root (ntfs-3g fills them):
#   make-restore-volumes.sh DIR
# DIR/small.img: 5,000 deleted files of 1 to 8 KB of random bytes, in 10 folders.
# DIR/large.img: one deleted file of 500 MB of random bytes.
# A volume is built as NAME.partial and renamed when complete; an existing one is kept.
set -euo pipefail
dir=${1:?usage: make-restore-volumes.sh DIR}
mkdir -p "$dir"
command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null || {
    apt-get install -y --no-install-recommends ntfs-3g >/dev/null
}

build() {  # NAME SIZE FILL-COMMAND
    local name=$1 size=$2 fill=$3 img="$dir/$1.img" mnt
    [[ -f $img ]] && return
    rm -f "$img.partial"
    truncate -s "$size" "$img.partial"
    mkntfs -F -Q -q "$img.partial" 2>/dev/null
    mnt=$(mktemp -d)
    ntfs-3g -o noatime,no_detach "$img.partial" "$mnt" >/dev/null 2>&1 &
    local fuse=$!
    for _ in $(seq 200); do mountpoint -q "$mnt" && break; sleep 0.05; done
    mountpoint -q "$mnt" || { echo "make-restore-volumes: ntfs-3g did not mount $img.partial" >&2; exit 1; }
    (cd "$mnt" && eval "$fill")
    umount "$mnt"
    wait "$fuse"
    rmdir "$mnt"
    mv "$img.partial" "$img"
    echo "built $img" >&2
}

build small 128M 'python3 - <<"PY"
import os, random
random.seed(1)
for d in range(10):
    os.mkdir("d%d" % d)
    for i in range(500):
        with open("d%d/f%04d.bin" % (d, i), "wb") as f:
            f.write(os.urandom(random.randint(1024, 8192)))
for d in range(10):
    for i in range(500):
        os.unlink("d%d/f%04d.bin" % (d, i))
PY'
build large 640M 'head -c 500M /dev/urandom >large.bin && rm large.bin'
