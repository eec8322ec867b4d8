#!/usr/bin/env python3
"""Damaged volumes: volumes made with mkntfs and ntfs-3g, copied and damaged in the ways
real disks are, scanned and restored by the command line and checked file by file against
the sha256 taken while each file was live.

Usage: damaged_volumes.py CLI WORK_DIR [--clusters 1024,4096,8192] [--files N] [--keep]

Checks, on every copy:
  - the scan and the restore end (no signal, no hang) and stay within a few MB of the
    memory they need on the sound volume;
  - no restored file with wrong bytes is "ok", except where no check can see it: bytes
    changed inside a record whose fix-up is still sound (its resident data, its run list);
  - every deleted file whose own record is intact comes back "ok" and byte-identical,
    where its clusters are still on the copy;
  - on the torn-write, damaged-header and damaged-name copies, at least as many deleted
    files come back byte-identical as ntfsundelete restores from the same copy.
Needs root and FUSE (ntfs-3g mounts the image file).
"""
import hashlib
import json
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import time

TIMEOUT = 120           # seconds for one scan or restore; a hang fails the case
MEMORY_SLACK_KB = 8192  # what a damaged copy may cost over the sound volume's scan


def die(message):
    print("damaged_volumes: " + message, file=sys.stderr)
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


# ---------------------------------------------------------------- the volume


def make_volume(work, cluster, files, rng):
    """An image with `files` files, a fifth of them deleted. Returns (image, deleted) with
    deleted: record -> (name, sha256, size)."""
    image = os.path.join(work, "volume-%d.img" % cluster)
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    with open(image, "wb") as f:
        f.truncate(24 * 1024 * 1024)
    run(["mkntfs", "-F", "-Q", "-q", "-c", str(cluster), "-s", "512", "-L", "damaged", image])
    run(["ntfs-3g", image, mnt])
    live = {}
    try:
        # A volume filled with 64 KiB files, every other one then deleted: its free space
        # is holes, and the MFT grows into them in pieces, as on a volume long in use.
        fillers = 0
        while fillers < 1000:
            path = os.path.join(mnt, "filler %03d" % fillers)
            try:
                with open(path, "wb") as f:
                    f.write(rng.randbytes(64 * 1024))
            except OSError:
                os.unlink(path)
                break
            fillers += 1
        for i in range(0, fillers, 2):
            os.unlink(os.path.join(mnt, "filler %03d" % i))
        os.makedirs(os.path.join(mnt, "sub"))
        names = []
        for i in range(files):
            kind = rng.random()
            # Resident, a few clusters, or up to 96 KiB; every file's content is its own.
            size = rng.randint(1, 600) if kind < 0.35 else rng.randint(1024, 16 * 1024) if kind < 0.75 else \
                rng.randint(16 * 1024, 96 * 1024)
            name = ("sub/" if i % 5 == 0 else "") + "file %03d.%s" % (i, ("txt", "bin", "jpg", "doc")[i % 4])
            data = rng.randbytes(size)
            # Every seventh file is written in two halves around another one.
            if i % 7 == 3 and size > 4096:
                with open(os.path.join(mnt, name), "wb") as f:
                    f.write(data[: size // 2])
                with open(os.path.join(mnt, "spacer %03d" % i), "wb") as f:
                    f.write(rng.randbytes(cluster * 2))
                with open(os.path.join(mnt, name), "ab") as f:
                    f.write(data[size // 2:])
            else:
                with open(os.path.join(mnt, name), "wb") as f:
                    f.write(data)
            names.append(name)
            live[name] = (hashlib.sha256(data).hexdigest(), size)
        # ntfs-3g gives the MFT record number as the inode number.
        records = {name: os.stat(os.path.join(mnt, name)).st_ino for name in names}
        deleted = {}
        for name in rng.sample(names, files // 5):
            os.unlink(os.path.join(mnt, name))
            deleted[records[name]] = (os.path.basename(name), live[name][0], live[name][1])
    finally:
        run(["umount", mnt])
    return image, deleted


# ---------------------------------------------------------------- the layout of a copy


class Layout:
    """Where the MFT's records lie, read from the boot sector and record 0's run list."""

    def __init__(self, image):
        with open(image, "rb") as f:
            boot = f.read(512)
            self.bps = struct.unpack_from("<H", boot, 11)[0]
            self.cluster = self.bps * boot[13]
            self.mft = struct.unpack_from("<Q", boot, 48)[0] * self.cluster
            v = struct.unpack_from("<b", boot, 64)[0]
            self.record = v * self.cluster if v > 0 else 1 << -v
            f.seek(self.mft)
            r0 = bytearray(f.read(self.record))
        fixup(r0)
        data = find_attribute(r0, 0x80)
        runs_at = data + struct.unpack_from("<H", r0, data + 32)[0]
        self.extents = []  # (first record, count, byte offset)
        vcn = 0
        for lcn, count in decode_runs(r0, runs_at):
            per = self.cluster // self.record if self.cluster >= self.record else 0
            if per:
                self.extents.append((vcn * per, count * per, lcn * self.cluster))
            vcn += count
        if not self.extents:
            die("cannot read the MFT's runs of " + image)

    @staticmethod
    def cluster_of(image):
        with open(image, "rb") as f:
            boot = f.read(14)
        return struct.unpack_from("<H", boot, 11)[0] * boot[13]

    def offset(self, number):
        for first, count, at in self.extents:
            if first <= number < first + count:
                return at + (number - first) * self.record
        return None


def fixup(r):
    usa, count = struct.unpack_from("<HH", r, 4)
    for i in range(1, count):
        r[i * 512 - 2: i * 512] = r[usa + 2 * i: usa + 2 * i + 2]


def find_attribute(r, wanted, nth=0):
    pos = struct.unpack_from("<H", r, 0x14)[0]
    while pos + 8 <= len(r):
        t, length = struct.unpack_from("<II", r, pos)
        if t == 0xFFFFFFFF or length == 0:
            break
        if t == wanted:
            if nth == 0:
                return pos
            nth -= 1
        pos += length
    return None


def decode_runs(r, pos):
    """(lcn, count) of each run with clusters on disk, and the byte positions of the fields."""
    runs, lcn = [], 0
    while pos < len(r) and r[pos]:
        L, O = r[pos] & 15, r[pos] >> 4
        count = int.from_bytes(r[pos + 1: pos + 1 + L], "little")
        if O:
            lcn += int.from_bytes(r[pos + 1 + L: pos + 1 + L + O], "little", signed=True)
            runs.append((lcn, count))
        pos += 1 + L + O
    return runs


def run_fields(r, pos):
    """(header position, L, O) of each run."""
    fields = []
    while pos < len(r) and r[pos]:
        L, O = r[pos] & 15, r[pos] >> 4
        fields.append((pos, L, O))
        pos += 1 + L + O
    return fields


# ---------------------------------------------------------------- damage


class Copy:
    """A copy of the image being damaged; remembers which records were touched and how."""

    def __init__(self, image, path, deleted, rng):
        shutil.copyfile(image, path)
        self.path = path
        self.layout = Layout(image)
        self.deleted = deleted
        self.rng = rng
        self.touched = set()       # records whose bytes changed
        self.unseen = set()        # records changed where no check can see it
        self.cut = None            # bytes left after a truncation
        self.f = open(path, "r+b")

    def read_record(self, n):
        self.f.seek(self.layout.offset(n))
        return bytearray(self.f.read(self.layout.record))

    def write_record(self, n, r):
        self.f.seek(self.layout.offset(n))
        self.f.write(r)
        self.touched.add(n)

    def write(self, offset, data):
        self.f.seek(offset)
        self.f.write(data)

    def some_deleted(self, k, want=None):
        """k deleted records, those that `want` accepts (given the fixed-up record)."""
        pool = []
        for n in sorted(self.deleted):
            r = self.read_record(n)
            fixup(r)
            if want is None or want(r):
                pool.append(n)
        return self.rng.sample(pool, min(k, len(pool)))

    def close(self):
        self.f.close()


def nonresident_data(r):
    a = find_attribute(r, 0x80)
    return a if a is not None and r[a + 8] else None


def zero_boot(c):
    c.write(0, bytes(512))


def garbage_boot(c):
    c.write(0, c.rng.randbytes(512))


def zero_record0(c):
    c.write_record(0, bytearray(c.layout.record))


def torn_record0(c):
    r = c.read_record(0)
    r[1022] ^= 0xFF
    c.write_record(0, r)


def flip_mft(c, share=0.01):
    """Flips `share` of the bytes of every record of the MFT's first extent."""
    first, count, at = c.layout.extents[0]
    size = count * c.layout.record
    for _ in range(int(size * share)):
        pos = c.rng.randrange(size)
        c.f.seek(at + pos)
        b = c.f.read(1)
        c.write(at + pos, bytes([b[0] ^ (1 << c.rng.randrange(8))]))
        n = first + pos // c.layout.record
        c.touched.add(n)
        # A flip at a block end fails the fix-up; elsewhere no check can see it.
        if pos % 512 < 510:
            c.unseen.add(n)


def torn_writes(c):
    """A sector written apart from the rest: the second block's end no longer holds the
    check value."""
    for n in c.some_deleted(15):
        r = c.read_record(n)
        r[1022] ^= 0x5A
        r[1023] ^= 0xA5
        c.write_record(n, r)


def damaged_headers(c):
    for i, n in enumerate(c.some_deleted(15)):
        r = c.read_record(n)
        if i % 2:
            struct.pack_into("<H", r, 4, 0x1F2)  # the array moved past the attributes' start
        else:
            struct.pack_into("<H", r, 6, 7)  # a count that does not fit the record
        c.write_record(n, r)


def damaged_names(c):
    def with_name(r):
        return find_attribute(r, 0x30) is not None

    for n in c.some_deleted(15, with_name):
        r = c.read_record(n)
        a = find_attribute(r, 0x30)
        r[a + struct.unpack_from("<H", r, a + 0x14)[0] + 0x40] = 0xFF
        c.write_record(n, r)


def edit_runs(c, k, want, edit):
    """Edits the run list of k deleted files with non-resident data; the fix-up stays
    sound, so only the run checks can see it."""
    for n in c.some_deleted(k, lambda r: nonresident_data(r) is not None and want(r)):
        r = c.read_record(n)
        save = bytes(r)
        fixup(r)
        a = nonresident_data(r)
        edit(r, a, run_fields(r, a + struct.unpack_from("<H", r, a + 32)[0]))
        # Back to the on-disk form: the block ends hold the check value again.
        usa, count = struct.unpack_from("<HH", r, 4)
        for i in range(1, count):
            r[usa + 2 * i: usa + 2 * i + 2] = r[i * 512 - 2: i * 512]
            r[i * 512 - 2: i * 512] = save[i * 512 - 2: i * 512]
        c.write_record(n, r)


def room_after_runs(r):
    """Whether three more bytes fit between the run list's end marker and the attribute's end."""
    a = nonresident_data(r)
    fields = run_fields(r, a + struct.unpack_from("<H", r, a + 32)[0])
    if not fields:
        return False
    pos, L, O = fields[-1]
    return pos + 1 + L + O + 3 < a + struct.unpack_from("<I", r, a + 4)[0]


def runs_of(r):
    a = nonresident_data(r)
    return run_fields(r, a + struct.unpack_from("<H", r, a + 32)[0]) if a is not None else []


def overlapping_runs(c):
    """Runs that read the same clusters twice: the second run of a fragmented file moved
    onto the first (its bytes are then wrong), or a copy of the last run added after it."""
    def onto_first(r, a, fields):
        pos, L, O = fields[1]
        r[pos + 1 + L: pos + 1 + L + O] = bytes(O)

    def repeat_last(r, a, fields):
        pos, L, O = fields[-1]
        end = pos + 1 + L + O
        count = min(int.from_bytes(r[pos + 1: pos + 1 + L], "little"), 0x7F)
        r[end: end + 4] = bytes([0x11, count, 0, 0])
    edit_runs(c, 8, lambda r: len(runs_of(r)) >= 2 and runs_of(r)[1][2] > 0, onto_first)
    edit_runs(c, 4, lambda r: len(runs_of(r)) == 1 and room_after_runs(r), repeat_last)


def runs_past_allocation(c):
    def edit(r, a, fields):
        pos, L, O = fields[-1]
        count = int.from_bytes(r[pos + 1: pos + 1 + L], "little")
        r[pos + 1: pos + 1 + L] = min(count + 64, (1 << (8 * L - 1)) - 1).to_bytes(L, "little")
    edit_runs(c, 10, lambda r: True, edit)


def runs_past_the_end(c):
    def edit(r, a, fields):
        pos, L, O = fields[0]
        r[pos + 1 + L + O - 1] = 0x7F  # the first run's cluster far past the volume
    edit_runs(c, 10, lambda r: True, edit)


def absurd_sizes(c):
    def edit(r, a, fields):
        struct.pack_into("<QQQ", r, a + 40, 1 << 62, 1 << 62, 1 << 62)
    edit_runs(c, 10, lambda r: True, edit)


def zeroed_records(c):
    for n in c.some_deleted(10):
        c.write_record(n, bytearray(c.layout.record))


def truncated(c):
    """The image ends inside the MFT: half of its first extent is gone."""
    first, count, at = c.layout.extents[0]
    c.cut = at + (count // 2) * c.layout.record
    c.f.truncate(c.cut)


# name, damage, what the command line must say on stderr, compared with ntfsundelete
CASES = [
    ("sound", lambda c: None, None, False),
    ("boot sector zeroed", zero_boot, "using the backup boot sector", False),
    ("boot sector garbage", garbage_boot, "using the backup boot sector", False),
    ("MFT record 0 zeroed", zero_record0, "MFT mirror", False),
    ("MFT record 0 torn", torn_record0, "MFT mirror", False),
    ("1% of the MFT's bytes flipped", flip_mft, None, False),
    ("torn writes", torn_writes, None, True),
    ("damaged update-sequence headers", damaged_headers, None, True),
    ("damaged long names", damaged_names, None, True),
    ("runs that overlap", overlapping_runs, None, False),
    ("runs past the allocation", runs_past_allocation, None, False),
    ("runs past the volume's end", runs_past_the_end, None, False),
    ("absurd sizes", absurd_sizes, None, False),
    ("zeroed records", zeroed_records, None, False),
    ("truncated inside the MFT", truncated, None, False),
]


# ---------------------------------------------------------------- checks


def measured(cmd):
    """Runs cmd; (status, stdout, stderr). A signal gives a negative status, a hang None."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = p.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, "", "hang"
    return p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def peak_kb(cmd):
    """Peak resident memory of one run of cmd, in kB, measured in a process of its own."""
    probe = ("import resource,subprocess,sys;subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,"
             "stderr=subprocess.DEVNULL,timeout=%d);print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"
             % TIMEOUT)
    try:
        return int(subprocess.run([sys.executable, "-c", probe] + cmd, stdout=subprocess.PIPE, check=True).stdout)
    except (subprocess.SubprocessError, ValueError):
        return 0


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def identical_count(folder, deleted):
    """Deleted files whose exact bytes are among the files of the folder."""
    found = set()
    for root, _, names in os.walk(folder):
        for name in names:
            found.add(sha(os.path.join(root, name)))
    return sum(1 for _, digest, _ in deleted.values() if digest in found)


def check_case(cli, work, image, deleted, case, rng, base_kb, failures, figures):
    name, damage, says, compare = case
    path = os.path.join(work, "copy.img")
    c = Copy(image, path, deleted, rng)
    damage(c)
    c.close()
    problems = []
    scan = measured([cli, "scan", path, "--json"])
    out_dir = os.path.join(work, "restored")
    shutil.rmtree(out_dir, ignore_errors=True)
    restore = measured([cli, "restore", path, "--all", "--json", "--to", out_dir])
    for what, (status, _, err) in (("scan", scan), ("restore", restore)):
        if status is None:
            problems.append(what + " hung")
        elif status not in (0, 1):
            problems.append("%s ended with %d: %s" % (what, status, err.strip()[-300:]))
    peak = peak_kb([cli, "scan", path, "--json"])
    if base_kb and peak > base_kb + MEMORY_SLACK_KB:
        problems.append("scan peak %d kB, on the sound volume %d kB" % (peak, base_kb))
    if says and says not in scan[2]:
        problems.append("stderr does not say '%s': %s" % (says, scan[2].strip()[-300:]))

    statuses, identical, same = {}, 0, set()
    wrong_ok, unseen_ok = [], 0
    for line in restore[1].splitlines():
        row = json.loads(line)
        record = row["record"]
        if record not in deleted:
            continue
        statuses[row["status"]] = statuses.get(row["status"], 0) + 1
        good = row["path"] is not None and sha(row["path"]) == deleted[record][1]
        if good:
            identical += 1
            same.add(record)
        elif row["status"] == "ok" and record not in c.unseen:
            wrong_ok.append("#%d %s" % (record, deleted[record][0]))
        elif row["status"] == "ok":
            unseen_ok += 1
    if wrong_ok:
        problems.append("wrong bytes reported ok: " + ", ".join(wrong_ok[:10]))
    # The records after a cut are gone, and those before may name clusters past it.
    if c.cut is None:
        lost = ["#%d %s" % (r, deleted[r][0]) for r in sorted(deleted) if r not in c.touched and r not in same]
        if lost:
            problems.append("intact records not restored byte-identical: " + ", ".join(lost[:10]))

    peer = None
    if compare:
        peer_dir = os.path.join(work, "ntfsundelete")
        shutil.rmtree(peer_dir, ignore_errors=True)
        os.makedirs(peer_dir)
        subprocess.run(["ntfsundelete", path, "-u", "-f", "-T", "-i", "0-1000000", "-d", peer_dir, "-q"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        peer = identical_count(peer_dir, deleted)
        if identical < peer:
            problems.append("%d byte-identical files, ntfsundelete %d" % (identical, peer))
    figures.append("  %-32s identical %3d of %3d%s; %s%s; scan peak %d kB" % (
        name, identical, len(deleted), "" if peer is None else " (ntfsundelete %d)" % peer,
        " ".join("%s %d" % kv for kv in sorted(statuses.items())),
        "; ok with other bytes where no check can see it %d" % unseen_ok if unseen_ok else "", peak))
    failures.extend("%s clusters: %s: %s" % (Layout.cluster_of(image), name, p) for p in problems)
    os.remove(path)
    return peak


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        die("usage: damaged_volumes.py CLI WORK_DIR [--clusters 1024,4096,8192] [--files N] [--keep]")
    cli, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    clusters, files, keep = [1024, 4096, 8192], 300, False
    rest = args[2:]
    while rest:
        opt = rest.pop(0)
        if opt == "--clusters":
            clusters = [int(x) for x in rest.pop(0).split(",")]
        elif opt == "--files":
            files = int(rest.pop(0))
        elif opt == "--keep":
            keep = True
        else:
            die("unknown option " + opt)
    os.makedirs(work, exist_ok=True)
    started = time.time()
    failures = []
    for cluster in clusters:
        rng = random.Random(cluster)
        image, deleted = make_volume(work, cluster, files, rng)
        figures = []
        base_kb = 0
        for case in CASES:
            peak = check_case(cli, work, image, deleted, case, random.Random(case[0]), base_kb, failures, figures)
            if case[0] == "sound":
                base_kb = peak
        print("clusters of %d bytes, %d files, %d deleted:" % (cluster, files, len(deleted)))
        print("\n".join(figures))
        if not keep:
            os.remove(image)
    print("damaged volumes: %.0f s" % (time.time() - started))
    if failures:
        print("\n".join("FAIL " + f for f in failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
