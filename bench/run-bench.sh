#!/usr/bin/env bash
# Times a scan of a volume full of deleted files against ntfsundelete, fls and a
# plain read of the MFT's bytes:  run-bench.sh [IMG]
# IMG defaults to build-bench/bench-volume.img and is built when missing.
# ZR_BENCH_RUNS (5) sets how many times each command runs; the table shows the best
# and the median. Builds the Release CLI in build-bench.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench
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

mapfile -t mft_extents < <(istat -r "$img" 0 | awk -v c="$cluster" '
    /^Type: / { inData = ($2 == "$DATA") }
    inData && /Starting address:/ { gsub(",", ""); printf "%d %d\n", $3 * c, $5 * c }')
(( ${#mft_extents[@]} > 0 )) || { echo "$0: cannot find the MFT's extents" >&2; exit 1; }
mft_bytes=0
for e in "${mft_extents[@]}"; do mft_bytes=$(( mft_bytes + ${e#* } )); done

# One shell command, so the runner can time it like the others.
read_mft_cmd=
for e in "${mft_extents[@]}"; do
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
names=("scan --json" "scan, 0 rows" "MFT read" "ntfsundelete" "fls -rd")
declare -A best median cpu rss

echo "== timing, $runs rounds" >&2
out=$(python3 -c "$runner" "$runs" \
      "$cli" scan --json "$img" :: \
      "$cli" scan --json --mask zr-bench-matches-nothing "$img" :: \
      sh -c "$read_mft_cmd" :: \
      ntfsundelete -s "$img" :: \
      fls -rd "$img") || exit 1
for (( i = 0; i < ${#names[@]}; i++ )); do
    n=${names[i]}
    printf '  %-14s %s\n' "$n" "$(sed -n "$(( 2 * i + 1 ))p" <<<"$out")" >&2
    read -r "best[$n]" "median[$n]" "cpu[$n]" "rss[$n]" < <(sed -n "$(( 2 * i + 2 ))p" <<<"$out")
done

# --- counts, outside the timed runs
scan_rows=$("$cli" scan --json "$img" | wc -l)
undelete_rows=$(ntfsundelete -s "$img" </dev/null 2>/dev/null | grep -c '^[0-9]' || true)
fls_rows=$(fls -rd "$img" | wc -l)
made=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' "$img.done" 2>/dev/null || true)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.1f" : "-"), a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf (k > 0 ? "%.1f MB" : "-"), k / 1024 }'; }

echo
echo "Volume: $img"
printf 'MFT: %d records of %d bytes, %.0f MB in %d extent(s)\n' \
    $(( mft_bytes / record_size )) "$record_size" "$(( mft_bytes / 1024 / 1024 ))" "${#mft_extents[@]}"
[[ -n $made ]] && echo "Built with $made files, $(( made / 2 )) of them deleted"
echo
printf '%-14s %10s %10s %10s %10s\n' command "best s" "median s" "CPU s" "peak RSS"
for n in "${names[@]}"; do
    printf '%-14s %10s %10s %10s %10s\n' "$n" "${best[$n]}" "${median[$n]}" "${cpu[$n]}" "$(mb "${rss[$n]}")"
done
echo
# Ratios of the best wall times; CPU-time ratios in brackets, steadier on a busy machine.
both() { echo "$(ratio "${best[$1]}" "${best[$2]}")x  ($(ratio "${cpu[$1]}" "${cpu[$2]}")x CPU)"; }
printf '%-22s %-22s goal <= 3\n' "scan / MFT read" "$(both "scan --json" "MFT read")"
printf '%-22s %-22s goal >= 4\n' "ntfsundelete / scan" "$(both ntfsundelete "scan --json")"
printf '%-22s %s\n' "fls -rd / scan" "$(both "fls -rd" "scan --json")"
echo
printf 'Rows: scan %d, ntfsundelete %d, fls -rd %d\n' "$scan_rows" "$undelete_rows" "$fls_rows"
if (( scan_rows < 100000 )); then echo "WARNING: the scan listed fewer than 100000 deleted files"; fi
