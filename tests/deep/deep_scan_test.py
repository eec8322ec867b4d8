#!/usr/bin/env python3
"""The deep scan on real volumes, checked against what was put there and against photorec.

Usage: deep_scan_test.py CLI WORK_DIR [--keep]

Makes the volumes of make_deep_volumes.py in WORK_DIR, scans and restores each with
`CLI scan|restore IMG --deep`, runs photorec on the same image, and checks:
  - every deleted file whose clusters are still free comes back byte-identical: found by
    its content, or (its record intact) by the record scan, and then not by its content;
  - photorec gets back no file of the volume (by sha256) that the deep scan misses;
  - nothing is listed twice: no two carved files, and no carved file and a file of the
    record scan, have the same bytes; nothing is carved that was not put on the volume;
  - every carved file the scan calls whole opens in a checker of its format;
  - titles and times the files carry are in the carved rows; --kinds keeps only its kinds;
  - pieces.img: files in two pieces come back whole (a JPEG around text, whose join no
    check can prove, at least never whole with the text inside), a PDF with foreign
    clusters inside is not called whole, a thumbnail is left out unless --small-pictures asks for it, and a
    photo stored twice is listed once.
Needs root and FUSE (ntfs-3g mounts the NTFS image while it is made).
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 300  # seconds for one scan, restore or photorec run


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def ext_of(row):
    return str(row.get("ext", "")).lower().lstrip(".")


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT, **kw)


# ---------------------------------------------------------------- format checkers


def tool(cmd, ok=lambda p: p.returncode == 0 and not p.stderr.strip()):
    p = run(cmd)
    if ok(p):
        return None
    return "%s: exit %d: %s" % (cmd[0], p.returncode, (p.stderr or p.stdout).decode(errors="replace").strip()[:300])


def check_zip(path):
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
        return "member %s fails its CRC" % bad if bad else None
    except (zipfile.BadZipFile, zlib.error, OSError, EOFError, ValueError) as e:
        return "zipfile: %s" % e


def check_riff(path):
    """The RIFF size counts the whole file; ffmpeg plays a cut WAV without a word."""
    with open(path, "rb") as f:
        head = f.read(12)
    size = os.path.getsize(path)
    if len(head) < 12 or head[:4] != b"RIFF" or int.from_bytes(head[4:8], "little") + 8 != size:
        return "RIFF size field does not match the file's %d bytes" % size
    return tool(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"])


def check_rtf(path):
    with open(path, "rb") as f:
        data = f.read()
    depth, i = 0, 0
    while i < len(data):
        c = data[i]
        if c == 0x5C:  # a backslash escapes the next byte
            i += 1
        elif c == 0x7B:
            depth += 1
        elif c == 0x7D:
            depth -= 1
            if depth == 0 and data[i + 1:].strip(b"\r\n\0"):
                return "bytes after the closing brace"
        i += 1
    return None if data.startswith(b"{\\rtf") and depth == 0 else "braces do not close"


def check_file_says(words):
    def check(path):
        out = run(["file", "-b", path]).stdout.decode(errors="replace")
        return None if words in out and "corrupt" not in out else "file says: " + out.strip()
    return check


PICTURES = ["jpg", "png", "gif", "bmp", "tif", "webp", "heic", "avif", "cr2", "nef", "arw", "dng"]
MEDIA = ["mp3", "flac", "ogg", "oga", "opus", "spx", "ogv", "mp4", "m4a", "m4b", "m4v", "mov", "3gp", "3g2",
         "mkv", "webm"]
ZIPS = ["zip", "docx", "docm", "xlsx", "xlsm", "pptx", "pptm", "vsdx", "xps", "odt", "ods", "odp", "odg", "odc",
        "odf", "odm", "ott", "ots", "otp", "otg", "epub", "jar", "apk"]
CHECKERS = {}
CHECKERS.update({e: lambda p: tool(["identify", "-regard-warnings", p]) for e in PICTURES})
CHECKERS.update({e: lambda p: tool(["ffmpeg", "-v", "error", "-nostdin", "-i", p, "-f", "null", "-"]) for e in MEDIA})
CHECKERS.update({e: check_zip for e in ZIPS})
CHECKERS.update({e: check_riff for e in ("wav", "avi")})
CHECKERS.update({e: check_file_says("Composite Document File") for e in ("doc", "xls", "ppt", "msg", "vsd", "ole")})
CHECKERS.update({
    "pdf": lambda p: tool(["pdfinfo", p]),
    "7z": lambda p: tool(["7z", "t", p], ok=lambda r: r.returncode == 0),
    "rar": lambda p: tool(["7z", "t", p], ok=lambda r: r.returncode == 0),
    "gz": lambda p: tool(["gzip", "-t", p]),
    "sqlite": lambda p: tool(["sqlite3", p, "pragma integrity_check"], ok=lambda r: r.stdout.strip() == b"ok"),
    "rtf": check_rtf,
    "pst": check_file_says("Outlook"),
})


# ---------------------------------------------------------------- running the tools


def photorec(image, filesystem, work):
    """sha256 of every file photorec recovers: the free space of an NTFS volume (as the
    deep scan searches it), the whole of anything else."""
    out = os.path.join(work, "photorec")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    space = "freespace" if filesystem == "ntfs" else "wholespace"
    # photorec writes photorec.log into its working folder.
    p = run(["photorec", "/log", "/d", os.path.join(out, "rec"), "/cmd", image,
             "partition_none,options,paranoid,fileopt,everything,enable,%s,search" % space], cwd=out)
    if p.returncode != 0:
        raise RuntimeError("photorec failed on %s: %s" % (image, p.stderr.decode(errors="replace")[-500:]))
    found = {}
    for root, _, names in os.walk(out):
        for n in names:
            if root != out and n != "report.xml":
                found[sha256_of(os.path.join(root, n))] = n
    return found


def scan(cli, image, *extra):
    p = run([cli, "scan", image, "--deep", "--json", *extra])
    if p.returncode != 0:
        raise RuntimeError("scan --deep %s: exit %d: %s" % (image, p.returncode, p.stderr.decode(errors="replace")))
    return [json.loads(line) for line in p.stdout.decode().splitlines() if line.strip()]


def restore(cli, image, target, *how):
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    p = run([cli, "restore", image, "--deep", *how, "--to", target])
    if p.returncode not in (0, 1):
        raise RuntimeError("restore --deep %s: exit %d: %s" % (image, p.returncode, p.stderr.decode(errors="replace")))
    return {n: sha256_of(os.path.join(target, n)) for n in os.listdir(target)}


# ---------------------------------------------------------------- the checks


class Volume:
    def __init__(self, cli, work, name):
        self.cli, self.name = cli, name
        self.image = os.path.join(work, name + ".img")
        self.work = os.path.join(work, name + ".out")
        os.makedirs(self.work, exist_ok=True)
        with open(os.path.join(work, name + ".json")) as f:
            self.manifest = json.load(f)
        self.files = self.manifest["files"]
        self.problems = []
        self.small = set()  # thumbnails that --small-pictures brings back byte-identical

    def fail(self, message):
        self.problems.append("%s: %s" % (self.name, message))

    def check(self, oracle):
        """oracle: the future of photorec's run on the same image."""
        rows = scan(self.cli, self.image)
        restored = restore(self.cli, self.image, os.path.join(self.work, "restored"), "--all")
        carved = [r for r in rows if r.get("source") == "carved"]
        record = [r for r in rows if r.get("source") == "mft"]
        for r in rows:
            if r.get("source") not in ("carved", "mft"):
                self.fail("a row of unknown source: %s" % r)
        sha = {}  # id of a row -> sha256 of its restored file
        for r in carved + record:
            got = restored.get(r["name"])
            if got is None:
                self.fail("%s (sector %s) was listed but not restored" % (r["name"], r.get("sector")))
            else:
                sha[id(r)] = got
        carved_sha = {}
        for r in carved:
            if id(r) in sha:
                carved_sha.setdefault(sha[id(r)], []).append(r)
        record_sha = {sha[id(r)] for r in record if id(r) in sha}
        by_sector = {r.get("sector"): r for r in carved}

        # Nothing twice.
        for s, rs in carved_sha.items():
            if len(rs) > 1:
                self.fail("the same bytes carved %d times: %s" % (len(rs), ", ".join(r["name"] for r in rs)))
            if s in record_sha:
                self.fail("%s was carved though the record scan lists it" % rs[0]["name"])

        # Every file whose clusters are free, whole, found the way it should be.
        placed_sectors = set()
        for f in self.files:
            placed_sectors.update(at // 512 for at, _ in f.get("copies", f["placed"]))
            rs = carved_sha.get(f["sha256"], [])
            if f["expect"] == "mft":
                if f["sha256"] not in record_sha:
                    self.fail("%s: its record is intact but the record scan did not bring it back" % f["name"])
                if rs:
                    self.fail("%s: listed by the record scan and carved again as %s" % (f["name"], rs[0]["name"]))
            elif f["expect"] == "whole" and f["free"]:
                if not rs:
                    at = by_sector.get(f["sector"])
                    self.fail("%s (sector %d, %d bytes) not carved whole%s" % (
                        f["name"], f["sector"], f["size"],
                        ": at its sector: %s" % json.dumps(at) if at else ": nothing listed at its sector"))
                else:
                    self.check_row(f, rs[0])
            elif f["expect"] in ("not-ok", "not-wrong"):
                r = by_sector.get(f["sector"])
                if r and r.get("status") != "incomplete" and (f["expect"] == "not-ok" or not rs):
                    self.fail("%s: listed whole, with bytes of another file inside: %s" % (f["name"], json.dumps(r)))
            elif f["expect"] == "small":
                self.check_small(f, by_sector)

        # Nothing carved that was not put there (what lies at a file's sector is checked
        # above).
        known = {f["sha256"] for f in self.files}
        for s, rs in carved_sha.items():
            if s not in known and rs[0].get("sector") not in placed_sectors:
                self.fail("carved something never put on the volume: %s" % json.dumps(rs[0]))

        # --kinds lists the rows of those kinds, and only those.
        kinds = {"documents", "media"}
        kind_at = {at // 512: f["kind"] for f in self.files for at, _ in f.get("copies", f["placed"])}
        want = {r.get("sector") for r in carved if kind_at.get(r.get("sector")) in kinds}
        got = {r.get("sector") for r in scan(self.cli, self.image, "--kinds", ",".join(sorted(kinds)))
               if r.get("source") == "carved"}
        if got != want:
            self.fail("--kinds documents,media lists the files at sectors %s, not %s" % (sorted(got), sorted(want)))

        # Every file called whole opens in its format's checker.
        for r in carved:
            if id(r) not in sha or r.get("status") == "incomplete":
                continue
            checker = CHECKERS.get(ext_of(r))
            path = os.path.join(self.work, "restored", r["name"])
            err = checker(path) if checker else "no checker for .%s" % r.get("ext")
            if err:
                self.fail("%s does not open: %s" % (r["name"], err))

        # photorec: whatever it brings back of the volume's files, so do we (thumbnails
        # when asked for).
        ours = set(carved_sha) | record_sha | self.small
        recovered = oracle.result()
        theirs = {f["sha256"] for f in self.files if f["sha256"] in recovered}
        mine = {f["sha256"] for f in self.files if f["sha256"] in ours}
        names = {f["sha256"]: f["name"] for f in self.files}
        for s in sorted(theirs - mine, key=names.get):
            self.fail("photorec recovers %s, the deep scan does not" % names[s])
        self.summary = "%s: %d files placed, deep scan brings back %d byte-identical, photorec %d" % (
            self.name, len(self.files), len(mine), len(theirs))

    def check_row(self, f, r):
        if ext_of(r) != f["ext"]:
            self.fail("%s carved with extension .%s" % (f["name"], r.get("ext")))
        if r.get("size") != f["size"]:
            self.fail("%s carved with size %s, is %d" % (f["name"], r.get("size"), f["size"]))
        if r.get("status") == "incomplete":
            self.fail("%s comes back whole but is listed incomplete: %s" % (f["name"], r.get("reason")))
        if f.get("title") and not r["name"].startswith(f["title"]):
            self.fail("%s: carved as %s, without its title %r" % (f["name"], r["name"], f["title"]))
        if f.get("time"):
            digits = re.sub(r"\D", "", str(r.get("time", "")))
            if not digits.startswith(re.sub(r"\D", "", f["time"])):
                self.fail("%s: time %r, the file says %s" % (f["name"], r.get("time"), f["time"]))

    def check_small(self, f, by_sector):
        if f["sector"] in by_sector:
            self.fail("%s: a thumbnail, listed without --small-pictures" % f["name"])
        rows = [r for r in scan(self.cli, self.image, "--small-pictures")
                if r.get("source") == "carved" and r.get("sector") == f["sector"]]
        if not rows or rows[0].get("size") != f["size"]:
            self.fail("%s: --small-pictures does not list it whole: %s" % (f["name"], rows))
            return
        got = restore(self.cli, self.image, os.path.join(self.work, "small"), "--small-pictures",
                      "--sector", str(f["sector"]))
        if f["sha256"] in got.values():
            self.small.add(f["sha256"])
        else:
            self.fail("%s: restored by its sector with --small-pictures, not the same bytes: %s" % (f["name"], got))


def main():
    args = [a for a in sys.argv[1:] if a != "--keep"]
    if len(args) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    cli, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    os.makedirs(work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="deep.", dir=work)
    gen = run([sys.executable, os.path.join(HERE, "make_deep_volumes.py"), work])
    if gen.returncode != 0:
        sys.exit("deep_scan_test: making the volumes failed:\n" + gen.stderr.decode(errors="replace"))
    volumes = [Volume(cli, work, name) for name in ("ntfs-reused", "fat32-formatted", "pieces")]
    # photorec runs beside the scans: two cores.
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        oracles = [pool.submit(photorec, v.image, v.manifest["filesystem"], v.work) for v in volumes]
        problems = []
        for v, oracle in zip(volumes, oracles):
            try:
                v.check(oracle)
                print(v.summary)
            except (RuntimeError, subprocess.TimeoutExpired, json.JSONDecodeError, KeyError) as e:
                v.fail("%s: %s" % (type(e).__name__, e))
            problems += v.problems
    if problems:
        print("\n".join(["FAIL: " + p for p in problems] + ["(volumes and results kept in %s)" % work]),
              file=sys.stderr)
        sys.exit(1)
    if "--keep" not in sys.argv:
        shutil.rmtree(work)
    print("deep_scan_test: ok")


if __name__ == "__main__":
    main()
