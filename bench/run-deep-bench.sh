#!/usr/bin/env bash
# Times the deep scan against reading the same bytes (cat IMG > /dev/null), on a
# quick-formatted camera card, 1 GiB of zeros, 1 GiB of random bytes and three crafted
# images of 64 MiB (make-crafted-images.py); cat --deep --sector of the card's last file;
# photorec on the card:  run-deep-bench.sh [--cli CLI] [DIR]
# The card, DIR/deep-card.img (DIR defaults to $TMPDIR or /tmp, in zr-deep-bench), is a
# FAT32 image of 1.2 GiB filled by mtools with a few hundred distinct photos of a few MB
# and some documents, all deleted, then formatted again. The images are made when
# missing and kept in DIR. Builds the Release CLI in build-bench unless --cli names one.
# ZR_BENCH_RUNS (3) sets how many times each command runs; the table shows the best and
# the median. A scan still running after ZR_BENCH_LIMIT seconds (60) is stopped with
# SIGINT (which it must heed at once) and shown as taking at least that.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
cli=
if [[ ${1:-} == --cli ]]; then
    cli=$(realpath "${2:?--cli needs the path of a zaruredovezu-cli}")
    shift 2
fi
dir=${1:-${TMPDIR:-/tmp}/zr-deep-bench}
img=$dir/deep-card.img
runs=${ZR_BENCH_RUNS:-3}
limit=${ZR_BENCH_LIMIT:-60}

need() {  # command package
    command -v "$1" >/dev/null && return
    [[ $EUID -eq 0 ]] || { echo "$0: $1 is missing: install $2" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$2" >&2
}
need photorec testdisk
need mkfs.vfat dosfstools
need mcopy mtools
need convert imagemagick
need exiftool libimage-exiftool-perl
need python3 python3

if [[ -z $cli ]]; then
    echo "== building the Release CLI in build-bench" >&2
    cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_TESTS=OFF >/dev/null
    ninja -C "$repo/build-bench" -j2 zaruredovezu-cli >/dev/null
    cli=$repo/build-bench/bin/zaruredovezu-cli
fi

mkdir -p "$dir"
if [[ ! -f $img.done ]]; then
    echo "== making the card in $dir (a few minutes)" >&2
    rm -f "$img" "$img.done"
    files=$dir/files
    rm -rf "$files"
    mkdir -p "$files"
    # 32 photos of 6 megapixels whose noise makes their JPEG bytes a camera's, two at a time.
    for i in $(seq 1 32); do
        echo "-seed $i -size 750x500 plasma: -resize 3000x2000! -attenuate 0.$(( 4 + i % 4 )) +noise Gaussian" \
             "-quality $(( 86 + i % 8 )) $files/base$i.jpg"
    done | MAGICK_THREAD_LIMIT=1 xargs -P 2 -L 1 convert
    exiftool -q -q -overwrite_original -Make=Canon "-Model=Canon EOS R6" "-DateTimeOriginal=2024:05:06 07:08:09" \
        "$files"/base*.jpg
    # Copies of them, each made distinct by a comment after its header segments; and
    # documents made as the deep scan's test makes them.
    PYTHONPATH=$repo/tests/deep python3 - "$files" <<'EOF'
import os, random, sys
import make_deep_volumes as m
out = sys.argv[1]
rng = random.Random(5)
bases = sorted(n for n in os.listdir(out) if n.startswith("base"))
total, n = 0, 0
while total < 1000 * 1024 * 1024:
    with open(os.path.join(out, bases[n % len(bases)]), "rb") as f:
        data = f.read()
    at = 2
    while data[at] == 0xFF and 0xE0 <= data[at + 1] <= 0xEF:  # SOI, then APPn segments
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    note = b"card copy %d" % n
    data = data[:at] + b"\xff\xfe" + (len(note) + 2).to_bytes(2, "big") + note + data[at:]
    with open(os.path.join(out, "IMG_%04d.JPG" % (n + 1)), "wb") as f:
        f.write(data)
    total += len(data)
    n += 1
words = "cluster volume deleted found sector carved photo report budget meeting".split()
def text(k):
    return " ".join(rng.choice(words) for _ in range(k // 7))
for i in range(12):
    with open(os.path.join(out, "report%02d.pdf" % i), "wb") as f:
        f.write(m.pdf("Report %d" % i, "D:20240506070809Z", [text(3000).encode() for _ in range(1 + i % 5)]))
    with open(os.path.join(out, "letter%02d.docx" % i), "wb") as f:
        f.write(m.docx("Letter %d" % i, text(20000 + 5000 * i)))
    with open(os.path.join(out, "sheet%02d.xlsx" % i), "wb") as f:
        f.write(m.xlsx("Sheet %d" % i, [[rng.randint(1, 99999) for _ in range(10)] for _ in range(200 * (i + 1))]))
EOF
    rm -f "$files"/base*.jpg
    truncate -s 1200M "$img"
    mkfs.vfat -F 32 -s 8 -n CARD "$img" >/dev/null
    mmd -i "$img" ::/DCIM ::/DCIM/100CANON ::/Documents
    mcopy -i "$img" "$files"/*.JPG ::/DCIM/100CANON
    mcopy -i "$img" "$files"/*.pdf "$files"/*.docx "$files"/*.xlsx ::/Documents
    mdel -i "$img" "::/DCIM/100CANON/*" "::/Documents/*"
    mkfs.vfat -F 32 -s 8 -n CARD "$img" >/dev/null
    (cd "$files" && sha256sum -- *) > "$img.sha256"
    rm -rf "$files"
    touch "$img.done"
fi
placed=$(wc -l < "$img.sha256")

[[ -f $dir/zeros.img ]] || head -c 1G /dev/zero > "$dir/zeros.img"
[[ -f $dir/random.img ]] || head -c 1G /dev/urandom > "$dir/random.img"
[[ -f $dir/same-size-zips.img ]] || python3 "$here/make-crafted-images.py" "$dir"

# best median cpu_of_best peak_rss_kb of RUNS runs of a shell command.
timed() {
    local t r
    t=$(mktemp)
    for (( r = 0; r < runs; r++ )); do
        rm -rf "$dir/photorec"
        mkdir "$dir/photorec"
        if [[ -x /usr/bin/time ]]; then
            /usr/bin/time -f "%e %U %S %M" -o "$t" -a sh -c "$1" >/dev/null 2>"$t.err" || break
        else
            local s=$EPOCHREALTIME
            sh -c "$1" >/dev/null 2>"$t.err" || break
            awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f 0 0 0\n", e - s }' >> "$t"
        fi
    done
    if (( r < runs )); then
        echo "$0: failed: $1" >&2
        cat "$t.err" >&2
        rm -f "$t" "$t.err"
        return 1
    fi
    rm -f "$t.err"
    sort -n "$t" | awk '{ w[NR] = $1; c[NR] = $2 + $3; if ($4 > m) m = $4 }
        END { printf "%.2f %.2f %.2f %d\n", w[1], w[int((NR + 1) / 2)], c[1], m }'
    rm -f "$t"
}

# The card's last file found: cat --deep --sector finds it at its sector alone.
last=$("$cli" scan "$img" --deep --json 2>/dev/null | grep '"source":"carved"' | tail -1 |
       sed 's/.*"sector":\([0-9]*\).*/\1/')
images=(card:"$img" zeros:"$dir/zeros.img" random:"$dir/random.img" zip-descriptors:"$dir/zip-descriptors.img"
        jpeg-heads:"$dir/jpeg-heads.img" same-size-zips:"$dir/same-size-zips.img")
names=() cmds=()
for entry in "${images[@]}"; do
    names+=("${entry%%:*}: cat" "${entry%%:*}: scan --deep")
    # 130: stopped at the limit.
    cmds+=("cat '${entry#*:}'" "timeout --preserve-status -s INT $limit '$cli' scan '${entry#*:}' --deep --json || [ \$? -eq 130 ]")
done
names+=("card: cat --deep --sector" "card: photorec")
cmds+=("'$cli' cat '$img' --deep --sector $last || [ \$? -eq 1 ]"
       "cd '$dir' && photorec /d '$dir/photorec/rec' /cmd '$img' partition_none,search")
declare -A result
for entry in "${images[@]}"; do
    echo "== warming the page cache: ${entry#*:}" >&2
    cat "${entry#*:}" >/dev/null
done
for (( i = 0; i < ${#names[@]}; i++ )); do
    echo "== ${names[i]}, $runs runs" >&2
    result[${names[i]}]=$(timed "${cmds[i]}")
done

# --- what each brought back, outside the timed runs
echo "== counting what came back" >&2
rows=$("$cli" scan "$img" --deep --json 2>/dev/null | grep -c '"source":"carved"' || true)
rm -rf "$dir/photorec" "$dir/restored"
mkdir "$dir/photorec"
(cd "$dir" && photorec /d "$dir/photorec/rec" /cmd "$img" partition_none,search >/dev/null 2>&1)
"$cli" restore "$img" --deep --all --to "$dir/restored" >/dev/null 2>&1 || true
same() {  # files under $1 whose bytes are those of a placed file
    find "$1" -type f ! -name report.xml -exec sha256sum {} + | awk 'NR == FNR { want[$1] = 1; next }
        ($1 in want) && !($1 in seen) { seen[$1] = 1; n++ } END { print n + 0 }' "$img.sha256" -
}
ours=$(same "$dir/restored")
theirs=$(same "$dir/photorec")
recovered=$(find "$dir/photorec" -type f ! -name report.xml | wc -l)
rm -rf "$dir/photorec" "$dir/restored"

mb() { awk -v k="$1" 'BEGIN { printf (k > 0 ? "%.1f MB" : "-"), k / 1024 }'; }
ratio() {  # best wall and its CPU of row $1 over those of row $2
    local b1 c1 b2 c2 rest
    read -r b1 rest c1 rest <<<"${result[$1]}"
    read -r b2 rest c2 rest <<<"${result[$2]}"
    awk -v a="$b1" -v b="$b2" -v c="$c1" -v d="$c2" \
        'BEGIN { printf "%.2fx (%.2fx CPU)", a / (b > 0 ? b : 0.01), c / (d > 0 ? d : 0.01) }'
}
echo
echo "Card: $img ($(( $(stat -c %s "$img") / 1024 / 1024 )) MiB, $placed files placed, all deleted and formatted over)"
echo
printf '%-28s %9s %9s %9s %10s\n' command "best s" "median s" "CPU s" "peak RSS"
for n in "${names[@]}"; do
    read -r best median cpu rss <<<"${result[$n]}"
    [[ $n == *"scan --deep" ]] && awk -v b="$best" -v l="$limit" 'BEGIN { exit !(b >= l - 0.5) }' &&
        best=">$limit" median=">$limit"
    printf '%-28s %9s %9s %9s %10s\n' "$n" "$best" "$median" "$cpu" "$(mb "$rss")"
done
echo
for entry in "${images[@]}"; do
    n=${entry%%:*}
    goal=
    [[ $n == card || $n == zeros || $n == random ]] && goal="   goal <= 1.3x"
    printf '%-28s %s%s\n' "$n: deep / cat" "$(ratio "$n: scan --deep" "$n: cat")" "$goal"
done
printf '%-28s %s\n' "card: sector $last / deep" "$(ratio "card: cat --deep --sector" "card: scan --deep")"
echo
echo "deep scan: $rows carved rows, $ours of the $placed files byte-identical after restore --deep --all"
echo "photorec:  $recovered files, $theirs of the $placed files byte-identical"
