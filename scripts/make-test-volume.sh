#!/usr/bin/env bash
# Builds an NTFS image holding a known set of deleted files, for testing recovery.
#
# Usage: make-test-volume.sh OUT_DIR [--sector-size 512|4096] [--cluster-size BYTES]
#                            [--size-mb N] [--seed N] [--overwrite | --folders | --names]
#
# Produces in OUT_DIR:
#   volume.img        the NTFS image (replaced on every run)
#   manifest.tsv      record, path, size, sha256, kind of every deleted file; record is the
#                     MFT record number, path is '/'-separated and relative to the volume root,
#                     kind is one of resident, empty, nonresident, fragmented, sparse,
#                     compressed (clusters <= 4 KiB only), unicode, samename, plain,
#                     streams (named streams in extension records, and with records of
#                     1 KiB its name too),
#                     manyfrags (hundreds of runs: its data spans extension records;
#                     clusters <= 4 KiB and records of 1 KiB only)
#   deleted-dirs.tsv  record, path of every deleted directory
#   originals/        copies of the deleted files, at their volume paths
#
# --overwrite makes instead a full volume with two deleted files: overwritten.bin, about
# half of whose clusters a live file (growing.log, owner.txt names it) took by growing
# after the delete, and untouched.bin, deleted after that (kinds overwritten and plain).
#
# --folders makes instead a volume of deleted files in folders (kinds folder, reused and
# recycled): from nested live folders, from a tree removed with rm -rf, from a folder whose
# record a new folder took afterwards, and an emptied Recycle Bin ($R file and its version-2
# $I file, both deleted; recycle.tsv gives record, original path and deletion time).
#
# --names makes instead a volume of names that lie outside their records (records of 1 KiB
# only): a live folder fill and a folder gone removed with rm -rf, of 3,000 files each,
# whose $FILE_NAME lies in an extension record (kinds bigfolder and gonefolder: a few of
# their deleted files; gone's records are put back as Windows leaves them); lost.jpg,
# whose name ntfs-3g strips from its extension record when it deletes it (kind namelost);
# and a folder and a file emptied from the Recycle Bin: the files of a $R folder (kind
# binfolder), a $R file (kind recycled) and the version-2 $I files of both (kind
# recycleinfo). recycle.tsv gives the record, original path and deletion time of each
# binfolder and recycled file.
#
# Needs root and FUSE (ntfs-3g mounts the image file directly, no loop device).
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() {
    sed -n '4,5p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

die() {
    echo "make-test-volume: $*" >&2
    exit 1
}

OUT_DIR=""
SECTOR=512
CLUSTER=4096
SIZE_MB=""
SEED=1
OVERWRITE=0
FOLDERS=0
NAMES=0

while [ $# -gt 0 ]; do
    case "$1" in
        --sector-size) SECTOR="${2:?}"; shift 2 ;;
        --cluster-size) CLUSTER="${2:?}"; shift 2 ;;
        --size-mb) SIZE_MB="${2:?}"; shift 2 ;;
        --seed) SEED="${2:?}"; shift 2 ;;
        --overwrite) OVERWRITE=1; shift ;;
        --folders) FOLDERS=1; shift ;;
        --names) NAMES=1; shift ;;
        -h|--help) usage 0 ;;
        -*) echo "unknown option: $1" >&2; usage ;;
        *) [ -z "$OUT_DIR" ] || usage; OUT_DIR="$1"; shift ;;
    esac
done
[ -n "$OUT_DIR" ] || usage

is_uint() { [[ "$1" =~ ^[0-9]+$ ]]; }
is_pow2() { is_uint "$1" && [ "$1" -gt 0 ] && [ $(( $1 & ($1 - 1) )) -eq 0 ]; }

case "$SECTOR" in 512|4096) ;; *) die "--sector-size must be 512 or 4096" ;; esac
is_pow2 "$CLUSTER" || die "--cluster-size must be a power of two"
[ "$CLUSTER" -ge "$SECTOR" ] || die "--cluster-size must be >= sector size"
# mkntfs accepts up to 2 MiB, but The Sleuth Kit 4.x cannot read clusters above 64 KiB,
# so such a volume could not be checked.
[ "$CLUSTER" -le 65536 ] || die "--cluster-size above 65536 is not supported"
is_uint "$SEED" || die "--seed must be a non-negative integer"
SIZE_MB="${SIZE_MB:-64}"
if ! is_uint "$SIZE_MB" || [ "$SIZE_MB" -lt 8 ]; then die "--size-mb must be an integer >= 8"; fi

[ "$(id -u)" -eq 0 ] || die "must run as root (FUSE mount)"
"$SCRIPT_DIR/install-deps.sh"
for t in mkntfs ntfs-3g setfattr fls istat icat blkstat sha256sum perl mountpoint; do
    command -v "$t" >/dev/null || die "missing tool: $t"
done

# NTFS cannot compress when clusters are larger than 4 KiB.
COMPRESS=0
[ "$CLUSTER" -le 4096 ] && COMPRESS=1
# mkntfs makes records of 1 KiB, or of one sector when sectors are larger.
RECORD=$(( SECTOR > 1024 ? SECTOR : 1024 ))

mkdir -p "$OUT_DIR"
OUT_DIR="$(cd "$OUT_DIR" && pwd)"
IMG="$OUT_DIR/volume.img"
MANIFEST="$OUT_DIR/manifest.tsv"
DIRS_TSV="$OUT_DIR/deleted-dirs.tsv"
ORIG="$OUT_DIR/originals"
rm -rf "$ORIG" "$IMG" "$MANIFEST" "$DIRS_TSV" "$OUT_DIR/owner.txt" "$OUT_DIR/recycle.tsv"
mkdir -p "$ORIG"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/mktestvol.XXXXXX")"
MNT="$WORK/mnt"
mkdir "$MNT"
FUSE_PID=""

unmount() {
    if mountpoint -q "$MNT"; then
        sync
        for _ in $(seq 1 25); do
            umount "$MNT" 2>/dev/null && break
            sleep 0.2
        done
        if mountpoint -q "$MNT"; then umount -l "$MNT" 2>/dev/null || true; fi
    fi
    # umount returns before ntfs-3g has flushed and closed the image; its exit is the real end.
    if [ -n "$FUSE_PID" ]; then
        for _ in $(seq 1 100); do
            kill -0 "$FUSE_PID" 2>/dev/null || break
            sleep 0.1
        done
        local ok=0
        if kill -0 "$FUSE_PID" 2>/dev/null; then
            kill "$FUSE_PID" 2>/dev/null || true
            ok=1
        fi
        wait "$FUSE_PID" 2>/dev/null || true
        FUSE_PID=""
        return $ok
    fi
}

cleanup() {
    local rc=$?
    unmount || true
    if [ "$rc" -ne 0 ]; then
        # A half-made manifest must not pass for a good one; the image stays for debugging.
        rm -f "$MANIFEST" "$DIRS_TSV"
    fi
    rmdir "$MNT" 2>/dev/null || true
    rm -rf "$WORK"
    exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Deterministic content from (seed, tag) so each file differs but runs repeat exactly.
# perl's rand() is drand48 on every platform, unlike awk's.
gen() { # gen KIND SIZE TAG
    perl -e '
        use strict; use warnings;
        my ($kind, $size, $seed, $tag) = @ARGV;
        my $h = 0; $h = ($h * 131 + ord $_) % 1000003 for split //, $tag;
        srand($seed * 1000003 + $h);
        my @w = qw(alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo
                   lima mike november oscar papa quebec romeo sierra tango uniform victor
                   whiskey xray yankee zulu volume record cluster sector index bitmap
                   restore deleted journal folder invoice report budget summary draft);
        my %magic = (pdf => "%PDF-1.4\n", jpg => "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00",
                     docx => "PK\x03\x04\x14\x00\x06\x00");
        my $out = "";
        if ($kind eq "text") {
            while (length $out < $size) {
                my $n = 6 + int rand 10;
                $out .= join(" ", map { $w[int rand @w] } 1 .. $n) . ".\n";
            }
        } elsif ($kind eq "log") {
            # Highly repetitive with small variations, so NTFS compression pays off.
            my $i = 0;
            while (length $out < $size) {
                $out .= sprintf "2024-03-%02d 12:%02d:%02d INFO worker-%d processed item %06d status=ok\n",
                    1 + $i / 5000 % 28, $i / 60 % 60, $i % 60, int rand 4, $i;
                $i++;
            }
        } else {
            $out = $magic{$kind} // "";
            $out .= chr int rand 256 while length $out < $size;
        }
        binmode STDOUT;
        print substr($out, 0, $size) or die "write: $!\n";
        close STDOUT or die "write: $!\n";
    ' "$1" "$2" "$SEED" "$3"
}

FILES=()   # "path<TAB>kind" of every file that will be deleted
add() { FILES+=("$1"$'\t'"$2"); }

mk() { # mk KIND SIZE PATH MANIFEST_KIND
    mkdir -p "$(dirname "$MNT/$3")"
    gen "$1" "$2" "$3" > "$MNT/$3"
    add "$3" "$4"
}

echo "== creating $IMG (${SIZE_MB} MiB, sector $SECTOR, cluster $CLUSTER, seed $SEED)"
truncate -s "${SIZE_MB}M" "$IMG"
mkntfs -F -q -f -s "$SECTOR" -c "$CLUSTER" -L TESTVOL "$IMG" >"$WORK/mkntfs.log" 2>&1 \
    || { cat "$WORK/mkntfs.log" >&2; die "mkntfs failed"; }

mount_vol() {
    local opts="no_detach"
    [ "$COMPRESS" -eq 1 ] && opts="$opts,compression"
    # Foreground ntfs-3g, so its exit tells when the image is really closed.
    ntfs-3g -o "$opts" "$IMG" "$MNT" >"$WORK/ntfs-3g.log" 2>&1 &
    FUSE_PID=$!
    for _ in $(seq 1 100); do
        mountpoint -q "$MNT" && break
        kill -0 "$FUSE_PID" 2>/dev/null || break
        sleep 0.05
    done
    mountpoint -q "$MNT" || { cat "$WORK/ntfs-3g.log" >&2; die "ntfs-3g mount failed"; }
}
mount_vol

# Fills the volume to the last cluster; ENOSPC is the goal.
fill_volume() {
    dd if=/dev/zero of="$1" bs=1M status=none 2>/dev/null || true
    dd if=/dev/zero of="$1" bs="$CLUSTER" oflag=append conv=notrunc status=none 2>/dev/null || true
    sync
}

# Copies the listed files out and writes the manifest.
write_manifest() {
    printf 'record\tpath\tsize\tsha256\tkind\n' > "$MANIFEST"
    for entry in "${FILES[@]}"; do
        path="${entry%%$'\t'*}"
        kind="${entry#*$'\t'}"
        mkdir -p "$ORIG/$(dirname "$path")"
        cp "$MNT/$path" "$ORIG/$path"
        read -r rec size < <(stat -c '%i %s' "$MNT/$path")
        read -r sum _ < <(sha256sum < "$ORIG/$path")
        printf '%s\t%s\t%s\t%s\t%s\n' "$rec" "$path" "$size" "$sum" "$kind"
    done | sort -n >> "$MANIFEST"
}

if [ "$OVERWRITE" -eq 1 ]; then
    gen text 5000 growing > "$MNT/growing.log"
    mk text 409600 overwritten.bin overwritten
    mk text 204800 untouched.bin plain
    fill_volume "$MNT/ballast"
    write_manifest
    rm "$MNT/overwritten.bin"
    sync
    # Growing the live file into all the free space but half the deleted file's size takes
    # the few clusters the ballast left, then half of the deleted file's clusters; no MFT
    # record is made, so the deleted file's record stays as it was.
    free_bytes=$(( $(stat -f -c '%a' "$MNT") * $(stat -f -c '%S' "$MNT") ))
    grow=$(( free_bytes - 409600 / 2 ))
    [ "$grow" -gt 0 ] || die "too little free space to grow into ($free_bytes bytes)"
    gen text "$grow" grown >> "$MNT/growing.log"
    rm "$MNT/untouched.bin"
    sync
    echo "growing.log" > "$OUT_DIR/owner.txt"
    unmount || die "ntfs-3g did not close the image in time"
    # The deleted file must now be partly in use, partly free, as The Sleuth Kit sees it.
    rec=$(awk -F'\t' '$5 == "overwritten" { print $1 }' "$MANIFEST")
    clusters=$(istat "$IMG" "$rec" | awk '/^Type: \$DATA \(128-[0-9]+\)   Name: N\/A/ { p = 1; next } /^Type:/ { p = 0 } p')
    used=0; total=0
    for c in $clusters; do
        total=$(( total + 1 ))
        blkstat "$IMG" "$c" | grep -qx 'Allocated' && used=$(( used + 1 ))
    done
    [ "$used" -gt 0 ] && [ "$used" -lt "$total" ] || die "overwritten.bin has $used of $total clusters in use"
    echo "== ok: overwritten.bin has $used of $total clusters in use"
    exit 0
fi

# ntfs-3g removes a deleted file's names from its extension records and drops entries
# from its attribute list; Windows only marks the records free (and raises their
# sequence numbers). The records of the files that spill into extension records are
# kept here and put back afterwards as Windows would leave them.
# spilled save IMG OUT REC...: saves those base records and their extension records.
# spilled free IMG OUT: writes them back, not in use, sequence raised.
spilled() {
    perl -e '
        use strict; use warnings;
        my ($mode, $img, $out, @bases) = @ARGV;
        open my $ih, "+<", $img or die "$img: $!\n"; binmode $ih;
        if ($mode eq "free") {
            open my $s, "<", $out or die "$out: $!\n"; binmode $s;
            local $/; my $all = <$s>;
            while (length $all) {
                my ($off, $len) = unpack "Q< V", substr($all, 0, 12, "");
                my $r = substr($all, 0, $len, "");
                my $seq = unpack("v", substr($r, 0x10, 2)) + 1; $seq = 1 if $seq > 0xFFFF;
                substr($r, 0x10, 2) = pack "v", $seq;
                substr($r, 0x16, 2) = pack "v", unpack("v", substr($r, 0x16, 2)) & ~1;
                seek $ih, $off, 0; print $ih $r or die "write: $!\n";
            }
            exit 0;
        }
        my %want = map { $_ => 1 } @bases;
        read($ih, my $boot, 512) == 512 or die "short boot sector\n";
        my ($bps, $spc) = unpack "x11 v C", $boot;
        $spc = 2 ** (256 - $spc) if $spc > 128;
        my $cluster = $bps * $spc;
        my $cpr = unpack "c", substr($boot, 0x40, 1);
        my $rsize = $cpr > 0 ? $cpr * $cluster : 2 ** -$cpr;
        my $mftlcn = unpack "Q<", substr($boot, 0x30, 8);
        my $fix = sub { my $r = shift; my ($uso, $usc) = unpack "x4 v v", $r;
            substr($r, $_ * 512 - 2, 2) = substr($r, $uso + 2 * $_, 2) for 1 .. $usc - 1; $r };
        seek $ih, $mftlcn * $cluster, 0; read($ih, my $r0, $rsize);
        $r0 = $fix->($r0);
        my ($off, @runs) = (unpack("v", substr($r0, 0x14, 2)));
        while ($off + 8 <= $rsize) {
            my ($type, $len) = unpack "V V", substr($r0, $off, 8);
            last if $type == 0xFFFFFFFF || $len == 0;
            if ($type == 0x80) {
                my $p = $off + unpack "v", substr($r0, $off + 0x20, 2);
                my $lcn = 0;
                while (my $h = ord substr($r0, $p, 1)) {
                    my ($ls, $os) = ($h & 15, $h >> 4);
                    my $n = 0; $n = $n * 256 + $_ for reverse unpack "C*", substr($r0, $p + 1, $ls);
                    my @ob = unpack "C*", substr($r0, $p + 1 + $ls, $os);
                    my $d = 0; $d = $d * 256 + $_ for reverse @ob;
                    $d -= 2 ** (8 * $os) if $os && $ob[-1] & 0x80;
                    $lcn += $d; push @runs, [$lcn, $n]; $p += 1 + $ls + $os;
                }
                last;
            }
            $off += $len;
        }
        open my $o, ">", $out or die "$out: $!\n"; binmode $o;
        for my $run (@runs) {
            my ($lcn, $n) = @$run;
            for my $i (0 .. $n * $cluster / $rsize - 1) {
                my $at = $lcn * $cluster + $i * $rsize;
                seek $ih, $at, 0; read($ih, my $r, $rsize) == $rsize or next;
                next unless substr($r, 0, 4) eq "FILE";
                my $rec = unpack "V", substr($r, 0x2C, 4);
                my $base = unpack("Q<", substr($r, 0x20, 8)) & 0xFFFFFFFFFFFF;
                print $o pack("Q< V", $at, $rsize), $r if $want{$rec} && $base == 0 or $base && $want{$base};
            }
        }
    ' "$@"
}
if [ "$NAMES" -eq 1 ]; then
    [ "$RECORD" -eq 1024 ] || die "--names needs records of 1 KiB"
    # Made side by side, each folder's index grows between the other's clusters: its
    # runs outgrow the folder's record, and ntfs-3g moves the $FILE_NAME out of it.
    mkdir "$MNT/fill" "$MNT/gone"
    python3 - "$MNT" <<'PY'
import os, sys
from multiprocessing import Process

def make(folder, prefix):
    for i in range(3000):
        name = f"{prefix}{i}"
        fd = os.open(f"{folder}/{name}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, (f"{name} " * 400)[:2000].encode())
        os.close(fd)

workers = [Process(target=make, args=(f"{sys.argv[1]}/{d}", p)) for d, p in (("fill", "f"), ("gone", "g"))]
for w in workers: w.start()
for w in workers: w.join()
sys.exit(max(w.exitcode for w in workers))
PY
    for f in fill/f2 fill/f1500 fill/f2999; do add "$f" bigfolder; done
    for f in gone/g0 gone/g1234 gone/g2999; do add "$f" gonefolder; done
    # Named streams push the name into an extension record.
    mk jpg 50000 "Pictures/lost.jpg" namelost
    python3 -c '
import os, sys
for i in range(1, 46):
    os.setxattr(sys.argv[1], f"user.stream{i}", f"stream {i}: {i * 7919:x} ".encode() * 6)
' "$MNT/Pictures/lost.jpg"
    # A folder and a file sent to the Recycle Bin: the folder's files in a $R folder, the
    # file as a $R file, the original paths in $I files, as Windows writes them.
    bin='$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001'
    trip='C:\Users\Ann\Documents\Trip'
    budget='C:\Users\Ann\Documents\Budget 2024.xlsx'
    deleted_ft=133800000000000000   # 2024-12-30T02:40:00Z
    recycle_info() { # recycle_info ORIGINAL SIZE > FILE
        perl -e '
            use strict; use warnings; use Encode;
            my ($path, $size, $time) = @ARGV;
            my $u = encode("UTF-16LE", $path . "\0");
            binmode STDOUT;
            print pack("Q< Q< Q< V", 2, $size, $time, length($u) / 2), $u;
        ' "$1" "$2" "$deleted_ft"
    }
    mk jpg 12000 "$bin/\$RX7Y8Z9/day1.jpg" binfolder
    mk text 900 "$bin/\$RX7Y8Z9/Notes/plan.txt" binfolder
    recycle_info "$trip" 12900 > "$MNT/$bin/\$IX7Y8Z9"
    add "$bin/\$IX7Y8Z9" recycleinfo
    mk docx 15000 "$bin/\$RA1B2C3.xlsx" recycled
    recycle_info "$budget" 15000 > "$MNT/$bin/\$IA1B2C3.xlsx"
    add "$bin/\$IA1B2C3.xlsx" recycleinfo
    write_manifest
    {
        printf 'record\toriginal\tdeleted\n'
        for f in day1.jpg Notes/plan.txt; do
            printf '%s\t%s\t%s\n' "$(stat -c %i "$MNT/$bin/\$RX7Y8Z9/$f")" "$trip\\${f//\//\\}" "$deleted_ft"
        done
        printf '%s\t%s\t%s\n' "$(stat -c %i "$MNT/$bin/\$RA1B2C3.xlsx")" "$budget" "$deleted_ft"
    } > "$OUT_DIR/recycle.tsv"
    printf 'record\tpath\n' > "$DIRS_TSV"
    for d in gone "$bin/\$RX7Y8Z9" "$bin/\$RX7Y8Z9/Notes"; do
        printf '%s\t%s\n' "$(stat -c %i "$MNT/$d")" "$d" >> "$DIRS_TSV"
    done
    recs=()
    for d in fill gone Pictures/lost.jpg; do recs+=("$(stat -c %i "$MNT/$d")"); done
    unmount || die "ntfs-3g did not close the image in time"
    for r in "${recs[@]}"; do
        # The attribute list names the record of each $FILE_NAME: another one than the base.
        names=$(istat "$IMG" "$r" | awk '/^Type: 48-[0-9]+.*MFT Entry:/ { print $5 }')
        [ -n "$names" ] || die "record $r has no attribute list naming its \$FILE_NAME"
        if grep -qx "$r" <<< "$names"; then die "record $r keeps its name"; fi
    done
    spilled save "$IMG" "$WORK/gone" "${recs[1]}"
    mount_vol
    rm "$MNT/fill/f2" "$MNT/fill/f1500" "$MNT/fill/f2999" "$MNT/Pictures/lost.jpg"
    rm -rf "$MNT/gone" "$MNT/$bin/"*
    unmount || die "ntfs-3g did not close the image in time"
    spilled free "$IMG" "$WORK/gone"
    echo "== ok: $(($(wc -l < "$MANIFEST") - 1)) deleted files with names outside their records"
    exit 0
fi

if [ "$FOLDERS" -eq 1 ]; then
    # First on the fresh volume, so that its folder record is the lowest one freed.
    mkdir -p "$MNT/Reused/Sub"
    mk text 1200 "Reused/gone.txt" reused
    mk text 1300 "Reused/Sub/deeper.txt" reused
    reused_rec=$(stat -c %i "$MNT/Reused")
    mkdir -p "$MNT/Docs/2024/Drafts" "$MNT/Photos/2024/Summer"
    gen text 500 keep > "$MNT/Docs/kept.txt"
    mk docx 9000 "Docs/2024/thesis.docx" folder
    mk text 800 "Docs/2024/Drafts/outline.txt" folder
    mk text 600 "top.txt" folder
    mk jpg 7000 "Photos/cover.jpg" folder
    mk jpg 8000 "Photos/2024/IMG_0002.jpg" folder
    mk jpg 9000 "Photos/2024/Summer/IMG_0001.jpg" folder
    # What Windows leaves when a file goes to the bin: its data as $R..., and as $I...
    # (version 2) its original path, size and deletion time.
    bin='$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001'
    mkdir -p "$MNT/$bin"
    original='C:\Users\Ann\Documents\Budget 2024.xlsx'
    deleted_ft=133800000000000000   # 2024-12-30T02:40:00Z
    mk docx 15000 "$bin/\$RA1B2C3.xlsx" recycled
    perl -e '
        use strict; use warnings; use Encode;
        my ($path, $size, $time) = @ARGV;
        my $u = encode("UTF-16LE", $path . "\0");
        binmode STDOUT;
        print pack("Q< Q< Q< V", 2, $size, $time, length($u) / 2), $u;
    ' "$original" 15000 "$deleted_ft" > "$MNT/$bin/\$IA1B2C3.xlsx"
    add "$bin/\$IA1B2C3.xlsx" folder
    write_manifest
    printf 'record\toriginal\tdeleted\n%s\t%s\t%s\n' "$(stat -c %i "$MNT/$bin/\$RA1B2C3.xlsx")" "$original" \
        "$deleted_ft" > "$OUT_DIR/recycle.tsv"
    printf 'record\tpath\n' > "$DIRS_TSV"
    for d in Reused Reused/Sub Docs/2024/Drafts Photos Photos/2024 Photos/2024/Summer; do
        printf '%s\t%s\n' "$(stat -c %i "$MNT/$d")" "$d" >> "$DIRS_TSV"
    done
    rm -rf "$MNT/Reused"
    rm "$MNT/Docs/2024/thesis.docx"
    rm -r "$MNT/Docs/2024/Drafts" "$MNT/top.txt" "$MNT/$bin/"*
    rm -rf "$MNT/Photos"
    # A new mount allocates from the lowest free record again: the new folder takes the
    # record of Reused, whose files then point at a folder that is no longer theirs.
    unmount || die "ntfs-3g did not close the image in time"
    mount_vol
    mkdir "$MNT/Fresh"
    [ "$(stat -c %i "$MNT/Fresh")" = "$reused_rec" ] || die "the new folder did not take record $reused_rec"
    unmount || die "ntfs-3g did not close the image in time"
    echo "== ok: $(($(wc -l < "$MANIFEST") - 1)) deleted files in folders, record $reused_rec reused"
    exit 0
fi

# --- files that stay and the directories ---
mkdir -p "$MNT/Documents" "$MNT/Pictures" "$MNT/Projects" "$MNT/OldStuff/Sub" "$MNT/_filler"
gen text 700 keep > "$MNT/Documents/kept.txt"

# --- files that will be deleted ---
mk text 100 "resident.txt" resident
: > "$MNT/empty.dat"; add "empty.dat" empty
mk text 204800 "Documents/nonresident.txt" nonresident
mk text 3000 "Grüße_δοκιμή_файл.txt" unicode
mk text 1500 "Projects/same.txt" samename
mk text 2500 "OldStuff/same.txt" samename
mk pdf 20000 "Documents/report.pdf" plain
mk docx 12000 "Documents/letter.docx" plain
mk text 1800 "Documents/Meeting notes.txt" plain
mk jpg 30000 "Pictures/holiday.jpg" plain
mk jpg 9000 "OldStuff/Sub/photo.jpg" plain
mk text 900 "notes.txt" plain

# Named streams (ntfs-3g's xattr interface) push the name into an extension record.
mk text 2000 "Documents/streams.txt" streams
for i in $(seq 1 $(( 45 * RECORD / 1024 ))); do
    setfattr -n "user.stream$i" -v "stream $i: $(gen text 60 "stream-$i" | tr -d '\n')" "$MNT/Documents/streams.txt"
done

# Sparse: extend with holes, then write a few islands of data.
SPARSE="Documents/sparse.bin"
SPARSE_SIZE=$(( 1024 * 1024 > 16 * CLUSTER ? 1024 * 1024 : 16 * CLUSTER ))
truncate -s "$SPARSE_SIZE" "$MNT/$SPARSE"
for off in 0 $(( SPARSE_SIZE / 2 )) $(( SPARSE_SIZE - 4096 )); do
    gen text 3000 "sparse-$off" | dd of="$MNT/$SPARSE" seek="$off" oflag=seek_bytes conv=notrunc status=none
done
add "$SPARSE" sparse

if [ "$COMPRESS" -eq 1 ]; then
    mkdir "$MNT/Compressed"
    # Windows attribute bit 0x800 marks the folder compressed; new files inherit it.
    setfattr -h -v 0x00000810 -n system.ntfs_attrib_be "$MNT/Compressed"
    mk log 307200 "Compressed/server.log" compressed
fi

# ntfs-3g frees the spare clusters of compressed files only when it drops the inode,
# which could open gaps later; a remount settles the allocation now.
unmount || die "ntfs-3g did not close the image in time"
mount_vol

# Fragmented: fillers, then a ballast that eats all remaining space, then free every
# second filler, so the only free space left is small holes for the file to fill.
# Fillers and ballast stay (truncated, not deleted): they must not show up as deleted.
FRAG="Documents/fragmented.txt"
: > "$MNT/$FRAG"
add "$FRAG" fragmented
# Small clusters need more fillers for the holes to add up to a useful size. With
# clusters of 4 KiB or less, 300 more holes make a file whose runs fill several records.
NFILL=$(( 131072 / CLUSTER > 48 ? 131072 / CLUSTER : 48 ))
MANY=""
if [ "$CLUSTER" -le 4096 ] && [ "$RECORD" -eq 1024 ]; then
    MANY="Documents/manyfrags.bin"
    : > "$MNT/$MANY"
    add "$MANY" manyfrags
    NFILL=$(( NFILL + 2 * 310 ))
fi
perl -e 'my ($d, $n, $sz) = @ARGV;
    for my $i (0 .. $n - 1) {
        open my $f, ">", sprintf("%s/f%03d", $d, $i) or die "$!\n";
        print $f "F" x $sz; close $f or die "$!\n";
    }' "$MNT/_filler" "$NFILL" $(( 2 * CLUSTER ))
sync
fill_volume "$MNT/_filler/ballast"
# ntfs-3g may alternate new files between two areas, so creation order says little about
# placement: take the fillers' first LCNs from the MFT and free every second one on disk.
stat -c '%i %n' "$MNT"/_filler/f* > "$WORK/fillers"
unmount || die "ntfs-3g did not close the image in time"
icat "$IMG" 0 > "$WORK/mft"
perl -e '
    use strict; use warnings;
    my ($img, $mft, $list) = @ARGV;
    open my $ih, "<", $img or die "$img: $!\n"; binmode $ih;
    read($ih, my $boot, 512) == 512 or die "short boot sector\n";
    my ($bps, $spc) = unpack "x11 v C", $boot;
    my $cpr = unpack "c", substr($boot, 0x40, 1);
    my $rsize = $cpr > 0 ? $cpr * $bps * $spc : 2 ** -$cpr;
    open my $m, "<", $mft or die "$mft: $!\n"; binmode $m;
    open my $l, "<", $list or die "$list: $!\n";
    my @f;
    while (<$l>) {
        chomp; my ($rec, $name) = split / /, $_, 2;
        seek $m, $rec * $rsize, 0; read($m, my $r, $rsize) == $rsize or die "short read\n";
        substr($r, 0, 4) eq "FILE" or die "record $rec: no FILE signature\n";
        # Undo the update sequence: the last two bytes of every 512-byte stride (whatever
        # the sector size) were swapped out.
        my ($uso, $usc) = unpack "x4 v v", $r;
        for my $i (1 .. $usc - 1) { substr($r, $i * 512 - 2, 2) = substr($r, $uso + 2 * $i, 2) }
        my $off = unpack "v", substr($r, 0x14, 2);
        my $lcn;
        while ($off + 8 <= $rsize) {
            my ($type, $len) = unpack "V V", substr($r, $off, 8);
            last if $type == 0xFFFFFFFF || $len == 0;
            my ($nonres, $nlen) = unpack "C C", substr($r, $off + 8, 2);
            if ($type == 0x80 && $nonres && $nlen == 0) {
                my $ro = $off + unpack "v", substr($r, $off + 0x20, 2);
                my $h = ord substr($r, $ro, 1);
                my ($ls, $os) = ($h & 15, $h >> 4);
                my @ob = unpack "C*", substr($r, $ro + 1 + $ls, $os);
                $lcn = 0; $lcn = $lcn * 256 + $_ for reverse @ob;
                $lcn -= 2 ** (8 * $os) if $os && $ob[-1] & 0x80;
                last;
            }
            $off += $len;
        }
        defined $lcn or die "record $rec: no non-resident data\n";
        push @f, [$lcn, $name];
    }
    my @s = sort { $a->[0] <=> $b->[0] } @f;
    for (my $i = 0; $i < @s; $i += 2) { print "$s[$i][1]\n" }
' "$IMG" "$WORK/mft" "$WORK/fillers" > "$WORK/to-free"
mount_vol
while IFS= read -r f; do truncate -s 0 "$f"; done < "$WORK/to-free"
sync
free_bytes=$(( $(stat -f -c '%a' "$MNT") * $(stat -f -c '%S' "$MNT") ))
holes=$(( (NFILL + 1) / 2 * 2 * CLUSTER ))
[ "$free_bytes" -le $(( holes + 4 * CLUSTER )) ] || die "ballast did not fill the volume ($free_bytes bytes free)"
# Keep some slack: ntfs-3g may need a cluster for metadata. 30 holes are plenty.
frag_size=$(( free_bytes - 2 * CLUSTER ))
cap=$(( 30 * 2 * CLUSTER ))
[ "$frag_size" -le "$cap" ] || frag_size=$cap
frag_size=$(( frag_size - 123 ))
[ "$frag_size" -ge $(( 12 * 2 * CLUSTER )) ] || die "too little free space for fragmented file ($free_bytes bytes)"
gen text "$frag_size" "$FRAG" > "$WORK/frag"
# Write hole-sized pieces: one big first write can fail with ENOSPC on a full volume.
dd if="$WORK/frag" of="$MNT/$FRAG" bs=$(( 2 * CLUSTER )) conv=notrunc status=none
if [ -n "$MANY" ]; then
    sync
    left=$(( $(stat -f -c '%a' "$MNT") * $(stat -f -c '%S' "$MNT") - 4 * CLUSTER ))
    [ "$left" -ge $(( 250 * 2 * CLUSTER )) ] || die "too little free space for the file of many runs ($left bytes)"
    gen jpg "$(( left - 321 ))" "$MANY" > "$WORK/many"
    dd if="$WORK/many" of="$MNT/$MANY" bs=$(( 2 * CLUSTER )) conv=notrunc status=none
fi
truncate -s 0 "$MNT/_filler/ballast"
sync

# --- record, copy, delete ---
write_manifest

printf 'record\tpath\n' > "$DIRS_TSV"
for d in OldStuff OldStuff/Sub; do
    printf '%s\t%s\n' "$(stat -c %i "$MNT/$d")" "$d" >> "$DIRS_TSV"
done

spilled_recs=$(awk -F'\t' '$5 == "streams" || $5 == "manyfrags" { print $1 }' "$MANIFEST")
unmount || die "ntfs-3g did not close the image in time"
# shellcheck disable=SC2086
spilled save "$IMG" "$WORK/spilled" $spilled_recs
mount_vol

for entry in "${FILES[@]}"; do
    rm -f "$MNT/${entry%%$'\t'*}"
done
rm -r "$MNT/OldStuff"
sync
unmount || die "ntfs-3g did not close the image in time"
mountpoint -q "$MNT" && die "could not unmount $MNT"
spilled free "$IMG" "$WORK/spilled"

# --- check the result with The Sleuth Kit, independently of ntfs-3g ---
echo "== checking with fls/istat"
FLS="$WORK/fls.txt"
fls -rp "$IMG" > "$FLS" || die "fls failed"
fail=0
check() { echo "  FAIL: $*" >&2; fail=1; }

# Every manifest file and deleted directory must be a deleted fls entry at the same record and path,
# and nothing else may be deleted: fls prints "<type> * <rec>-<type>-<id>:<TAB><path>" for those.
# Records 16-23 are reserved and never used; fls lists them as deleted orphans.
problems="$(awk -F'\t' '
    FNR == 1 { file++; next }
    file == 1 { want[$1 "\t" $2] = "file"; next }
    file == 2 { want[$1 "\t" $2] = "dir"; next }
    {
        split($1, a, " "); sub(/:$/, "", a[3]); split(a[3], b, "-")
        if (a[2] != "*") next
        k = b[1] "\t" $2
        # The named streams of a deleted file are listed as "path:stream".
        base = $2; sub(/:[^\/]*$/, "", base)
        if (!(k in want) && (b[1] "\t" base) in want) next
        if ((k in want) && (want[k] == "file" || a[1] ~ /\/d$/)) seen[k] = 1
        else if (!(b[1] + 0 >= 16 && b[1] + 0 <= 23 && $2 ~ /^\$OrphanFiles\//)) print "unexpected deleted entry: " $0
    }
    END { for (k in want) if (!(k in seen)) print "not listed as deleted " want[k] ": " k }' \
    "$MANIFEST" "$DIRS_TSV" "$FLS")"
[ -z "$problems" ] || check "$problems"

while IFS=$'\t' read -r rec path size sum kind; do
    [ "$rec" = record ] && continue
    # Header of the unnamed $DATA attribute, and counts of its allocated and sparse runs.
    IFS=$'\t' read -r head1 runs holes_n < <(istat -r "$IMG" "$rec" | awk '
        /^Type: \$DATA \(128-[0-9]+\)   Name: N\/A/ { p = 1; h = $0; next }
        /^Type:/ { p = 0 }
        p && /Starting address: [0-9]/ { r++ }
        p && /Starting address: X/ { x++ }
        END { printf "%s\t%d\t%d\n", h, r, x }')
    # From the attribute list: the records holding the names, and those holding $DATA.
    IFS=$'\t' read -r name_recs data_recs < <(istat "$IMG" "$rec" | awk -v self="$rec" '
        /^Type: 48-[0-9]+.*MFT Entry:/ { n[$5] = 1 }
        /^Type: 128-[0-9]+.*MFT Entry:/ { d[$5] = 1 }
        END { for (k in n) ns = ns k ","; for (k in d) c++; printf "%s\t%d\n", ns, c }')
    case "$kind" in
        resident)
            [[ "$head1" == *"   Resident   size: $size" ]] || check "$path: not resident: $head1" ;;
        empty)
            [[ "$head1" == *"size: 0" ]] || check "$path: not empty: $head1" ;;
        unicode|samename|plain)
            [[ "$head1" == *"size: $size"* ]] || check "$path: size mismatch in istat: $head1" ;;
        nonresident)
            [[ "$head1" == *"Non-Resident"*"size: $size "* ]] || check "$path: not non-resident: $head1" ;;
        fragmented)
            [ "$runs" -ge 10 ] || check "$path: only $runs runs" ;;
        sparse)
            [[ "$head1" == *"Sparse"* && "$holes_n" -ge 1 ]] || check "$path: not sparse: $head1" ;;
        compressed)
            [[ "$head1" == *"Compressed"* ]] || check "$path: not compressed: $head1" ;;
        streams)
            # With records of 4 KiB ntfs-3g keeps the name in the base and moves streams out.
            [ "$data_recs" -ge 2 ] || check "$path: its streams are not in extension records"
            [[ "$RECORD" -gt 1024 || ( -n "$name_recs" && "$name_recs" != "$rec," ) ]] \
                || check "$path: its name is not in an extension record" ;;
        manyfrags)
            [[ "$runs" -ge 200 && "$data_recs" -ge 2 ]] || check "$path: $runs runs in $data_recs records" ;;
        *) check "$path: unknown kind $kind" ;;
    esac
    # Nothing overwrote the freed clusters, so TSK must recover every file exactly.
    read -r got _ < <(icat "$IMG" "$rec" | sha256sum)
    [ "$got" = "$sum" ] || check "$path: icat content differs from the original"
    printf '  %-6s %-12s runs=%-3s sparse-runs=%-3s %s\n' "$rec" "$kind" "$runs" "$holes_n" "$path"
done < "$MANIFEST"

# The file that stays must be live.
grep -qP '^r/r \d+-128-\d+:\tDocuments/kept\.txt$' "$FLS" || check "kept.txt is not a live file"

[ "$fail" -eq 0 ] || { echo "--- fls -rp output ---" >&2; cat "$FLS" >&2; die "verification failed"; }
echo "== ok: $(($(wc -l < "$MANIFEST") - 1)) deleted files in $MANIFEST"
