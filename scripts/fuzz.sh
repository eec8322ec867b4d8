#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz, makes seeds from small NTFS images and
# fuzzes each target for SECONDS (default 60). Exits non-zero when a target fails.
#   scripts/fuzz.sh [SECONDS]
# Environment: FUZZ_TARGETS (default: all of fuzz/CMakeLists.txt's), FUZZ_JOBS (build jobs),
# FUZZ_CARVE_SECS (seconds per carving target and for the preview's; default 2/5 of SECS, so
# that the five of them add no more than two plain targets' time),
# FUZZ_NO_MOUNT=1 (make seeds without FUSE), FUZZ_COVERAGE=1 (after fuzzing, print the
# engine's line coverage by the corpus, from a build in build-fuzz/coverage).
set -euo pipefail

SECS="${1:-60}"
case "$SECS" in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-fuzz"
read -r -a TARGETS <<<"${FUZZ_TARGETS:-fuzz_record fuzz_volume fuzz_carve_pictures fuzz_carve_media fuzz_carve_documents fuzz_carve_archives fuzz_preview fuzz_jpeg_decode}"
CARVE_SECS="${FUZZ_CARVE_SECS:-$((SECS * 2 / 5 > 0 ? SECS * 2 / 5 : 1))}"
case "$CARVE_SECS" in '' | *[!0-9]*) echo "$0: FUZZ_CARVE_SECS must be a number" >&2; exit 2 ;; esac

log() { echo "fuzz: $*" >&2; }

# ---------------------------------------------------------------- tools

need=()
command -v clang++ >/dev/null || need+=(clang)
command -v cmake >/dev/null || need+=(cmake)
command -v mkntfs >/dev/null && command -v ntfscp >/dev/null || need+=(ntfs-3g)
command -v setfattr >/dev/null || need+=(attr)
command -v python3 >/dev/null || need+=(python3)
[ "${FUZZ_COVERAGE:-0}" = 1 ] && ! command -v llvm-cov >/dev/null && need+=(llvm)
# Seeds of the carving targets: small pictures, sound and film.
[ -x /usr/bin/convert ] || need+=(imagemagick)
command -v cjpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
if [ ${#need[@]} -gt 0 ]; then
    log "installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# libFuzzer's runtime comes apart from clang on Debian: check that a fuzzer links.
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
    major="$(clang++ -dumpversion | cut -d. -f1)"
    log "installing libclang-rt-$major-dev"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "libclang-rt-$major-dev" >/dev/null
fi
rm -rf "$probe"
trap - EXIT

# ---------------------------------------------------------------- build

generator=()
[ ! -f "$BUILD/CMakeCache.txt" ] && command -v ninja >/dev/null && generator=(-G Ninja)
# Configured every time, so that options added to the project later are set here too.
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DZR_FUZZ=ON -DZR_TESTS=OFF -DZR_GUI=OFF \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --parallel "${FUZZ_JOBS:-2}" --target "${TARGETS[@]}" make_seeds
BIN="$BUILD/bin"

# ---------------------------------------------------------------- seeds

SEEDS="$BUILD/seeds"
WORK="$BUILD/seed-work"
MOUNTED=""
cleanup() {
    if [ -n "$MOUNTED" ]; then umount "$MOUNTED" 2>/dev/null || fusermount -u "$MOUNTED" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
rm -rf "$SEEDS" "$WORK"
mkdir -p "$SEEDS/fuzz_record" "$SEEDS/fuzz_volume" "$SEEDS/fuzz_carve_pictures" "$SEEDS/fuzz_carve_media" \
    "$SEEDS/fuzz_carve_documents" "$SEEDS/fuzz_carve_archives" "$SEEDS/fuzz_preview" "$SEEDS/fuzz_jpeg_decode" \
    "$WORK/files" "$WORK/mnt" "$WORK/carve"

# Deleted files of each kind the restorer handles: resident, plain, sparse, compressed,
# fragmented, a named stream and names beyond ASCII.
populate_mounted() {
    local img="$1" m="$WORK/mnt"
    [ "${FUZZ_NO_MOUNT:-0}" != 1 ] || return 1
    timeout 30 ntfs-3g -o compression "$img" "$m" 2>/dev/null || return 1
    MOUNTED="$m"
    echo "small resident file" >"$m/small.txt"
    head -c 20000 /dev/urandom >"$m/random.bin"
    yes "plain text line" | head -c 30000 >"$m/plain.txt" || true
    truncate -s 100000 "$m/sparse.dat" && echo tail >>"$m/sparse.dat"
    mkdir "$m/packed"
    setfattr -n system.ntfs_attrib_be -v 0x00000800 "$m/packed" 2>/dev/null || true
    yes "compressible line of text" | head -c 50000 >"$m/packed/text.txt" || true
    { yes "abc" | head -c 5000 || true; head -c 9000 /dev/urandom; } >"$m/packed/mixed.bin"
    truncate -s 80000 "$m/packed/mixed.bin" && echo end >>"$m/packed/mixed.bin"
    truncate -s 70000 "$m/packed/holes.bin" && echo end >>"$m/packed/holes.bin"
    for _ in 1 2 3 4 5 6; do
        head -c 4096 /dev/urandom >>"$m/frag-a.bin"; sync "$m/frag-a.bin" 2>/dev/null || sync
        head -c 4096 /dev/urandom >>"$m/frag-b.bin"; sync "$m/frag-b.bin" 2>/dev/null || sync
    done
    echo "main stream" >"$m/streams.txt"
    setfattr -n user.extra -v "named stream value" "$m/streams.txt" 2>/dev/null || true
    # Enough named streams for an attribute list and extension records.
    echo "many streams" >"$m/many-streams.txt"
    for i in $(seq 1 40); do
        setfattr -n "user.s$i" -v "value of named stream number $i" "$m/many-streams.txt" 2>/dev/null || break
    done
    echo "unicode" >"$m/Привет мир — файл.txt"
    echo "long" >"$m/$(printf 'n%.0s' $(seq 1 200)).txt"
    mkdir -p "$m/folder/sub" && echo "inside" >"$m/folder/inner.doc" && echo "deeper" >"$m/folder/sub/deep.txt"
    # An emptied Recycle Bin: the file as $R..., its original path in a version-2 $I... record.
    local bin="$m/\$Recycle.Bin/S-1-5-21-1-2-3-1001"
    mkdir -p "$bin" && echo "recycled" >"$bin/\$RABC123.txt"
    perl -e 'my $u = pack("v*", map { ord } split //, "C:\\Users\\Ann\\notes.txt") . "\0\0";
        print pack("Q< Q< Q< V", 2, 9, 133800000000000000, length($u) / 2), $u' >"$bin/\$IABC123.txt"
    echo "kept" >"$m/kept.txt"
    sync
    find "$m" -mindepth 1 ! -name kept.txt -delete
    # A live file growing into freed clusters: deleted files whose data is partly another's.
    head -c 300000 /dev/urandom >>"$m/kept.txt"
    umount "$m" 2>/dev/null || fusermount -u "$m"
    MOUNTED=""
}

# Without FUSE: copy files in, then mark their records deleted.
populate_copied() {
    local img="$1" f="$WORK/files"
    echo "small resident file" >"$f/small.txt"
    head -c 20000 /dev/urandom >"$f/random.bin"
    yes "plain text line" | head -c 30000 >"$f/plain.txt" || true
    echo "unicode" >"$f/unicode.txt"
    for n in small.txt random.bin plain.txt; do ntfscp -f -q "$img" "$f/$n" "$n" >/dev/null; done
    ntfscp -f -q "$img" "$f/unicode.txt" "Привет мир.txt" >/dev/null
    "$BIN/make_seeds" delete "$img" >/dev/null
}

made=0
for variant in "c4k:" "c1k:-c 1024" "c512:-c 512" "s4k:-s 4096"; do
    name="${variant%%:*}" opts="${variant#*:}"
    img="$WORK/$name.img"
    rm -f "$img"
    truncate -s 2M "$img"
    # shellcheck disable=SC2086
    mkntfs -F -q -f $opts "$img" >/dev/null 2>&1 || { log "mkntfs $opts failed"; continue; }
    how=mounted
    if ! populate_mounted "$img"; then how=copied; populate_copied "$img"; fi
    "$BIN/make_seeds" volume "$img" "$SEEDS/fuzz_volume/$name" >/dev/null
    "$BIN/make_seeds" records "$img" "$SEEDS/fuzz_record" >/dev/null
    made=$((made + 1))
    log "seed volume $name ($how files): $(stat -c %s "$SEEDS/fuzz_volume/$name") bytes"
done
[ "$made" -gt 0 ] || { log "no seed volume could be made"; exit 1; }
"$BIN/make_seeds" static "$SEEDS/fuzz_record"
"$BIN/make_seeds" lists "$SEEDS/fuzz_volume"

# Small files of each carved format; a tool that fails only leaves its seeds out.
make_carve_seeds() {
    local p="$SEEDS/fuzz_carve_pictures" m="$SEEDS/fuzz_carve_media"
    export MAGICK_THREAD_LIMIT=1
    /usr/bin/convert -seed 3 -size 48x32 plasma: -depth 8 -write "$p/a.png" -write "$p/a.jpg" -write "$p/a.gif" \
        -write "$p/a.bmp" -write "$p/a.tif" -write "$p/a.webp" -write "$p/a.heic" -write "$p/a.ico" -write ppm:small.ppm \
        -interlace Plane "$p/progressive.jpg" || log "carve seeds: convert failed"
    cjpeg -restart 1 small.ppm >"$p/restart.jpg" || log "carve seeds: cjpeg failed"
    ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -f lavfi -i sine=duration=0.2 \
        -map 0:v -c:v mjpeg "$m/a.avi" -map 0:v -map 1:a -c:v mpeg4 -c:a aac "$m/a.mp4" \
        -map 0:v -c:v mpeg4 -movflags +faststart "$m/faststart.mp4" -map 1:a -c:a libmp3lame "$m/a.mp3" \
        -map 1:a -c:a flac "$m/a.flac" -map 1:a -c:a libvorbis "$m/a.ogg" -map 0:v -c:v mpeg4 "$m/a.mkv" \
        -map 0:v -c:v mpeg4 -f matroska pipe:3 -map 1:a -ar 8000 "$m/a.wav" 3>"$m/live.mkv" ||
        log "carve seeds: ffmpeg failed"
}
(cd "$WORK/carve" && make_carve_seeds)
cp "$SEEDS"/fuzz_carve_pictures/*.jpg "$SEEDS/fuzz_jpeg_decode/" 2>/dev/null || true
# Hostile free space: a start at every sector whose search for an end finds none.
python3 - "$SEEDS" <<'PY'
import random, struct, sys
seeds = sys.argv[1]
rng = random.Random(5)
def sectors(head, n=128):
    v = bytearray(rng.getrandbits(8) for _ in range(512 * n))
    for p in range(0, len(v), 512):
        v[p:p + len(head)] = head
    return bytes(v)
zip_head = b"PK\3\4" + struct.pack("<HHHHHIIIHH", 20, 8, 0, 0, 0, 0, 0, 0, 1, 0) + b"a"
jpeg_head = bytes.fromhex("ffd8ffe000104a46494600010100000100010000"
                          "ffc0000b080010001001011100" "ffda000801010000003f00")
open(seeds + "/fuzz_carve_documents/zip-descriptors-every-sector", "wb").write(sectors(zip_head))
open(seeds + "/fuzz_carve_pictures/jpeg-headers-every-sector", "wb").write(sectors(jpeg_head))
PY

# Documents, archives and databases: the files the tests carve.
mkdir -p "$WORK/carve/documents"
python3 "$ROOT/tests/carve_documents.py" "$WORK/carve/documents"
for f in "$WORK"/carve/documents/*.*; do
    case "$f" in
        *.7z | *.rar | *.gz | *.sqlite | *.pst) cp "$f" "$SEEDS/fuzz_carve_archives/" ;;
        *) cp "$f" "$SEEDS/fuzz_carve_documents/" ;;
    esac
done

# The preview: the sound and film, the Office documents, and text in each encoding.
p="$SEEDS/fuzz_preview"
cp "$SEEDS"/fuzz_carve_media/* "$p/" 2>/dev/null || true
for f in "$WORK"/carve/documents/*.{docx,xlsx,pptx,odt,ods}; do
    if [ -e "$f" ]; then cp "$f" "$p/"; fi
done
python3 - "$p" <<'PY'
import sys, zipfile
p = sys.argv[1]
text = "Plain text, caf\u00e9 \u2014 \u043c\u0438\u0440\r\n\tend\n"
open(p + "/utf8.txt", "w", encoding="utf-8").write(text)
open(p + "/utf8-bom.txt", "w", encoding="utf-8-sig").write(text)
open(p + "/utf16le.txt", "wb").write(text.encode("utf-16-le"))
open(p + "/utf16be-bom.txt", "wb").write(b"\xfe\xff" + text.encode("utf-16-be"))
open(p + "/latin1.txt", "wb").write("caf\u00e9 cr\u00e8me\n".encode("latin-1"))
with zipfile.ZipFile(p + "/text.docx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("word/document.xml", '<w:document><w:body><w:p><w:r><w:t>A &amp; B</w:t><w:tab/></w:r></w:p>'
               '<w:p><w:pPr><w:tabs><w:tab/></w:tabs></w:pPr><w:r><w:t>C</w:t></w:r></w:p></w:body></w:document>')
    z.writestr("docProps/thumbnail.jpeg", b"\xff\xd8\xff\xe0" + bytes(64) + b"\xff\xd9")
with zipfile.ZipFile(p + "/text.odt", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
    z.writestr("content.xml", '<office:text><text:p>a<text:s text:c="2"/>b<text:tab/></text:p></office:text>')
PY

# ---------------------------------------------------------------- fuzz

# UB reports need a stack to be of use; the build already makes them fatal.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
largest() { { find "$@" -type f -printf '%s\n' 2>/dev/null || true; } | sort -n | tail -1; }
failed=()
for t in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/$t" artifacts="$BUILD/artifacts/$t" logf="$BUILD/logs/$t.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$logf")"
    opts=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1)
    # Whole-volume seeds are large: never let libFuzzer cut them.
    maxlen=$(largest "$SEEDS/$t" "$corpus" "$ROOT/fuzz/regressions/$t")
    maxlen=$((${maxlen:-0} > 65536 ? maxlen : 65536))
    [ "$t" = fuzz_volume ] && opts+=(-len_control=0)

    regressions=("$ROOT"/fuzz/regressions/"$t"/*)
    if [ -e "${regressions[0]}" ]; then
        if ! "$BIN/$t" "${opts[@]}" "${regressions[@]}" >"$logf" 2>&1; then
            log "$t: a saved regression input fails"; tail -n 60 "$logf" >&2; failed+=("$t"); continue
        fi
    fi
    secs=$SECS
    case "$t" in fuzz_carve_* | fuzz_preview) secs=$CARVE_SECS ;; esac
    log "$t: fuzzing for ${secs}s"
    if "$BIN/$t" "${opts[@]}" -max_len="$maxlen" -max_total_time="$secs" "$corpus" "$SEEDS/$t" >"$logf" 2>&1; then
        grep -E '^(Done|stat::)|#[0-9]+.*DONE' "$logf" | tail -n 6 >&2 || true
    else
        log "$t: FAILED (log: $logf, inputs: $artifacts)"; tail -n 60 "$logf" >&2; failed+=("$t")
    fi
done

if [ "${FUZZ_COVERAGE:-0}" = 1 ]; then
    cov="$BUILD/coverage"
    cmake -S "$ROOT" -B "$cov" "${generator[@]}" -DZR_FUZZ=ON -DZR_TESTS=OFF -DZR_GUI=OFF \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
    cmake --build "$cov" --parallel "${FUZZ_JOBS:-2}" --target "${TARGETS[@]}" >/dev/null
    rm -rf "$cov/profiles" && mkdir -p "$cov/profiles"
    objects=()
    for t in "${TARGETS[@]}"; do
        # -runs=0: execute the corpus once, no fuzzing.
        LLVM_PROFILE_FILE="$cov/profiles/$t-%p.profraw" "$cov/bin/$t" -runs=0 -len_control=0 -max_len=4194304 \
            "$BUILD/corpus/$t" "$SEEDS/$t" >"$BUILD/logs/$t-coverage.log" 2>&1 || true
        objects+=(-object "$cov/bin/$t")
    done
    llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/merged.profdata"
    llvm-cov report "${objects[@]:1}" -instr-profile="$cov/merged.profdata" "$ROOT"/engine/*.cpp >&2
fi

if [ ${#failed[@]} -gt 0 ]; then log "failed: ${failed[*]}"; exit 1; fi
log "all targets ran clean"
