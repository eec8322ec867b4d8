#!/usr/bin/env bash
# Times a scan of a volume full of deleted files against ntfsundelete, fls and a
# plain read of the bytes the scan must read (the MFT and the cluster bitmap):
#   run-bench.sh [--base CLI] [IMG]
# IMG defaults to build-bench/bench-volume.img and is built when missing. --base times
# another build of zaruredovezu-cli (an earlier release) in the same rounds.
# ZR_BENCH_RUNS (5) sets how many times each command runs; the table shows the best
# and the median. Builds the Release CLI in build-bench.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench
base_cli=
if [[ ${1:-} == --base ]]; then
    base_cli=$(realpath "${2:?--base needs the path of a zaruredovezu-cli}")
    [[ -x $base_cli ]] || { echo "$0: $base_cli is not a program" >&2; exit 1; }
    shift 2
fi
img=${1:-$build/bench-volume.img}
runs=${ZR_BENCH_RUNS:-5}
cli=$build/bin/zaruredovezu-cli

need() {  # command package
    command -v "$1" >/dev/null && return
    [[ $EUID -eq 0 ]] || { echo "$0: $1 is missing: install $2" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$2" >&2
}
need ntfsundelete ntfs-3g
need fls sleuthkit
need istat sleuthkit
[[ -x /usr/bin/time ]] || need /usr/bin/time time
need python3 python3

echo "== building the Release CLI in ${build#"$repo"/}" >&2
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_TESTS=OFF >/dev/null
ninja -C "$build" -j2 zaruredovezu-cli >/dev/null

if [[ $# -eq 0 || ! -f $img ]]; then
    echo "== making the volume" >&2
    mkdir -p "$(dirname "$img")"
    "$here/make-bench-volume.sh" "$img"
fi

# --- where the MFT lies: cluster size from the boot sector, extents from istat
bytes_per_sector=$(od -An -tu2 -j11 -N2 "$img" | tr -d ' ')
sectors_per_cluster=$(od -An -tu1 -j13 -N1 "$img" | tr -d ' ')
# Above 0x80 the byte is a negative power of two.
if (( sectors_per_cluster > 128 )); then sectors_per_cluster=$(( 1 << (256 - sectors_per_cluster) )); fi
cluster=$(( bytes_per_sector * sectors_per_cluster ))
record_byte=$(od -An -td1 -j64 -N1 "$img" | tr -d ' ')
if (( record_byte > 0 )); then record_size=$(( record_byte * cluster )); else record_size=$(( 1 << -record_byte )); fi

# "offset length" of each extent of a record's unnamed $DATA.
extents() {
    istat -r "$img" "$1" | awk -v c="$cluster" '
        /^Type: / { inData = ($2 == "$DATA") }
        inData && /Starting address:/ { gsub(",", ""); printf "%d %d\n", $3 * c, $5 * c }'
}
mapfile -t mft_extents < <(extents 0)
(( ${#mft_extents[@]} > 0 )) || { echo "$0: cannot find the MFT's extents" >&2; exit 1; }
mft_bytes=0
for e in "${mft_extents[@]}"; do mft_bytes=$(( mft_bytes + ${e#* } )); done
# The cluster bitmap ($Bitmap, record 6): the scan reads it whole at load.
mapfile -t bitmap_extents < <(extents 6)
(( ${#bitmap_extents[@]} > 0 )) || { echo "$0: cannot find the bitmap's extents" >&2; exit 1; }
bitmap_bytes=0
for e in "${bitmap_extents[@]}"; do bitmap_bytes=$(( bitmap_bytes + ${e#* } )); done

# One shell command, so the runner can time it like the others.
read_mft_cmd=
for e in "${mft_extents[@]}" "${bitmap_extents[@]}"; do
    read_mft_cmd+="dd if='$img' of=/dev/null bs=4M iflag=skip_bytes,count_bytes skip=${e% *} count=${e#* } status=none;"
done

echo "== warming the page cache" >&2
cat "$img" >/dev/null
sh -c "$read_mft_cmd"

# Runs the commands (separated by "::") in RUNS rounds, one run of each per round, so
# a burst of load from elsewhere hits them all alike. For each command prints its
# sorted wall times, then "best median cpu_of_best maxrss_kb". The clock starts at
# the spawn. Peak RSS comes from /usr/bin/time: a child forked from python inherits
# python's high-water mark.
runner='
import os, subprocess, sys, tempfile, time
runs, args = int(sys.argv[1]), sys.argv[2:]
cmds, cur = [], []
for a in args + ["::"]:
    if a == "::":
        cmds.append(cur); cur = []
    else:
        cur.append(a)
rows = [[] for _ in cmds]
for _ in range(runs):
    for cmd, row in zip(cmds, rows):
        with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as rss:
            t = time.perf_counter()
            p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name] + cmd,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            _, status, ru = os.wait4(p.pid, 0)
            wall = time.perf_counter() - t
            p.returncode = os.waitstatus_to_exitcode(status)
            if p.returncode:
                err.seek(0)
                sys.stderr.write(err.read().decode(errors="replace"))
                sys.exit("failed: " + " ".join(cmd))
            row.append((wall, ru.ru_utime + ru.ru_stime, int(rss.read().split()[-1])))
for row in rows:
    row.sort()
    print(" ".join("%.4f" % r[0] for r in row))
    print("%.4f %.4f %.4f %d" % (row[0][0], row[(runs - 1) // 2][0], row[0][1], max(r[2] for r in row)))
'
# "scan, 0 rows" masks every name out: the engine's share, without the output.
names=("scan --json" "scan, 0 rows" "MFT+bitmap read" "ntfsundelete" "fls -rd")
timed=("$cli" scan --json "$img" :: \
       "$cli" scan --json --mask zr-bench-matches-nothing "$img" :: \
       sh -c "$read_mft_cmd" :: \
       ntfsundelete -s "$img" :: \
       fls -rd "$img")
if [[ -n $base_cli ]]; then
    names+=("base scan --json" "base scan, 0 rows")
    timed+=(:: "$base_cli" scan --json "$img" :: "$base_cli" scan --json --mask zr-bench-matches-nothing "$img")
fi
declare -A best median cpu rss

echo "== timing, $runs rounds" >&2
out=$(python3 -c "$runner" "$runs" "${timed[@]}") || exit 1
for (( i = 0; i < ${#names[@]}; i++ )); do
    n=${names[i]}
    printf '  %-18s %s\n' "$n" "$(sed -n "$(( 2 * i + 1 ))p" <<<"$out")" >&2
    read -r "best[$n]" "median[$n]" "cpu[$n]" "rss[$n]" < <(sed -n "$(( 2 * i + 2 ))p" <<<"$out")
done

# --- counts, outside the timed runs
scan_rows=$("$cli" scan --json "$img" | wc -l)
undelete_rows=$(ntfsundelete -s "$img" </dev/null 2>/dev/null | grep -c '^[0-9]' || true)
fls_rows=$(fls -rd "$img" | wc -l)
made=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' "$img.done" 2>/dev/null || true)
# The owner map's size, as the engine logs it.
owners=$("$cli" scan --verbose --mask zr-bench-matches-nothing "$img" 2>&1 >/dev/null | grep -m1 'Cluster owner map' || true)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf (k > 0 ? "%.1f MB" : "-"), k / 1024 }'; }

echo
echo "Volume: $img"
printf 'MFT: %d records of %d bytes, %.0f MB in %d extent(s); bitmap %d bytes\n' \
    $(( mft_bytes / record_size )) "$record_size" "$(( mft_bytes / 1024 / 1024 ))" "${#mft_extents[@]}" "$bitmap_bytes"
[[ -n $owners ]] && echo "$owners"
[[ -n $made ]] && echo "Built with $made files, $(( made / 2 )) of them deleted"
echo
printf '%-18s %10s %10s %10s %10s\n' command "best s" "median s" "CPU s" "peak RSS"
for n in "${names[@]}"; do
    printf '%-18s %10s %10s %10s %10s\n' "$n" "${best[$n]}" "${median[$n]}" "${cpu[$n]}" "$(mb "${rss[$n]}")"
done
echo
# Ratios of the best wall times; CPU-time ratios in brackets, steadier on a busy machine.
both() { echo "$(ratio "${best[$1]}" "${best[$2]}")x  ($(ratio "${cpu[$1]}" "${cpu[$2]}")x CPU)"; }
printf '%-22s %-22s goal <= 2\n' "scan 0 rows / read" "$(both "scan, 0 rows" "MFT+bitmap read")"
printf '%-22s %s\n' "scan / read" "$(both "scan --json" "MFT+bitmap read")"
if [[ -n $base_cli ]]; then
    printf '%-22s %-22s goal <= 1.3\n' "scan / base scan" "$(both "scan --json" "base scan --json")"
    printf '%-22s %s\n' "0 rows / base 0 rows" "$(both "scan, 0 rows" "base scan, 0 rows")"
fi
printf '%-22s %-22s goal >= 4\n' "ntfsundelete / scan" "$(both ntfsundelete "scan --json")"
printf '%-22s %s\n' "fls -rd / scan" "$(both "fls -rd" "scan --json")"
echo
printf 'Rows: scan %d, ntfsundelete %d, fls -rd %d\n' "$scan_rows" "$undelete_rows" "$fls_rows"
if (( scan_rows < 100000 )); then echo "WARNING: the scan listed fewer than 100000 deleted files"; fi
