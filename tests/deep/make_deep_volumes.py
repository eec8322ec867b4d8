#!/usr/bin/env python3
"""Volumes whose deleted files only their content can find, for the deep scan's test.

Usage: make_deep_volumes.py OUTDIR [ntfs-reused | fat32-formatted | pieces]...

Makes in OUTDIR (all three when none is named), each image with a manifest NAME.json:
  ntfs-reused.img      NTFS (mkntfs, written through ntfs-3g): photos, pictures, documents,
                       sound, an archive, a database and a gzip file written and deleted,
                       then 400 notes written whose records take theirs; two more files
                       deleted after that keep their records.
  fat32-formatted.img  a camera card: FAT32 with photos, a film and a few documents copied
                       in by mtools, deleted, then quick-formatted again.
  pieces.img           FAT32 made empty, its free clusters written here: files in two pieces
                       around another file, a PDF with foreign clusters inside, a thumbnail,
                       and one photo stored twice.
Every manifest entry gives the file's name, ext, kind (as --kinds names them), size,
sha256, where its bytes lie (placed: [offset, length] pieces), whether those clusters are
still free, and what the deep scan should make of it (expect):
  whole       listed once by the deep scan, its bytes identical
  mft         the record scan lists it (record intact): the deep scan must not list it again
  not-ok      foreign clusters inside: listed incomplete, or not at all
  not-wrong   in two pieces whose join cannot be told: listed whole and byte-identical,
              incomplete, or not at all; never whole with the gap's bytes in it
  small       a thumbnail: left out, listed with --small-pictures
Needs root and FUSE for the NTFS volume (ntfs-3g mounts the image file).
"""
import concurrent.futures
import gzip
import hashlib
import io
import json
import math
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import wave
import zipfile
import zlib

MIB = 1024 * 1024
SECTOR = 512
IMAGES = ("ntfs-reused", "fat32-formatted", "pieces")
KINDS = {"jpg": "pictures", "png": "pictures", "gif": "pictures", "bmp": "pictures", "tif": "pictures",
         "pdf": "documents", "docx": "documents", "xlsx": "documents", "odt": "documents",
         "zip": "archives", "gz": "archives", "wav": "media", "mp3": "media", "mov": "media",
         "sqlite": "databases"}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# ---------------------------------------------------------------- the files


class Samples:
    """The real files, made once into a folder by the tools that make such files."""

    # name, width x height, seed, noise, quality, (make, model, time) or None, EXIF thumbnail
    PHOTOS = [
        ("IMG_2041.jpg", "640x480", 11, 0.3, 90, ("Canon", "Canon EOS 5D", "2021:06:15 10:20:30"), True),
        ("IMG_2042.jpg", "800x600", 12, 0.5, 85, ("NIKON CORPORATION", "NIKON D750", "2021:06:15 11:02:41"), False),
        ("IMG_2043.jpg", "480x640", 13, 0.4, 88, ("Canon", "Canon EOS 5D", "2021:06:16 08:45:00"), True),
        ("kept.jpg", "512x384", 14, 0.3, 90, ("Apple", "iPhone 12", "2022:01:02 12:00:00"), False),
        ("split.jpg", "720x540", 15, 0.6, 90, ("SONY", "ILCE-7M3", "2020:08:09 17:30:05"), True),
        ("twice.jpg", "600x400", 16, 0.5, 90, ("FUJIFILM", "X-T3", "2019:05:04 09:10:11"), False),
        ("foreign.jpg", "640x480", 17, 0.8, 92, None, False),
        ("lines.jpg", "640x480", 18, 0.5, 90, ("Canon", "Canon EOS 80D", "2020:08:10 06:00:00"), False),
    ] + [("IMG_%04d.JPG" % i, "800x600", 30 + i, 0.4 + 0.1 * (i % 3), 88 + i % 5,
          ("Canon", "Canon PowerShot G7 X", "2023:07:%02d 1%d:%02d:%02d" % (i + 1, i % 10, 7 * i % 60, 11 * i % 60)),
          i % 2 == 1) for i in range(1, 9)]

    def __init__(self, folder):
        self.dir = folder
        self.rng = random.Random(2024)
        # What a file says of itself, as the carved row should give it: title, time (UTC).
        self.meta = {"MVI_0009.MOV": {"time": "2023-07-04T10:00:00Z"}}
        for name, _, _, _, _, exif, _ in self.PHOTOS:
            if exif:
                day, hour = exif[2].split(" ")
                self.meta[name] = {"time": day.replace(":", "-") + "T" + hour + "Z"}
        self.make_with_tools()
        self.make_with_python()

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def save(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def make_with_tools(self):
        magick = ["convert -seed 5 -size 160x120 plasma: -quality 80 thumb-exif.jpg",
                  "convert -seed 6 -size 100x80 plasma: -depth 8 thumb.png",
                  "convert -seed 7 -size 400x300 plasma: -depth 8 -write diagram.png -resize 320x240 "
                  "-write scan.bmp -write scan.tif -resize 320x200 banner.gif",
                  "convert -seed 8 -size 480x360 plasma: -depth 8 split.png",
                  "convert -seed 9 -size 200x160 plasma: gap.gif",
                  "convert -seed 10 -size 400x300 plasma: -quality 85 figure.jpg"]
        for name, size, seed, noise, quality, _, _ in self.PHOTOS:
            w, h = map(int, size.split("x"))
            # Plasma costs more than scaling it up; the noise makes the bytes a photo's.
            magick.append("convert -seed %d -size %dx%d plasma: -resize %s! -attenuate %.1f +noise Gaussian "
                          "-quality %d %s" % (seed, w // 4, h // 4, size, noise, quality, name))
        ffmpeg = ("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:duration=2 "
                  "-f lavfi -i testsrc=size=320x240:rate=10:duration=1 "
                  "-map 0:a -c:a libmp3lame -b:a 64k -metadata title=Jingle jingle.mp3 "
                  "-map 1:v -c:v mpeg4 -q:v 5 -metadata creation_time=2023-07-04T10:00:00Z MVI_0009.MOV")
        # Two at a time, the biggest first: the pictures take most of the time.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            for done in [pool.submit(run, ["bash", "-c", "MAGICK_THREAD_LIMIT=1 " + c], cwd=self.dir)
                         for c in [ffmpeg] + sorted(magick, key=lambda c: "plasma: -resize" not in c)]:
                done.result()
        args = []
        for name, _, _, _, _, exif, thumb in self.PHOTOS:
            if exif:
                args += ["-Make=" + exif[0], "-Model=" + exif[1], "-DateTimeOriginal=" + exif[2]]
                if thumb:
                    args.append("-ThumbnailImage<=thumb-exif.jpg")
                args += ["-overwrite_original", name, "-execute"]
        self.save("exif.args", "\n".join(args).encode() + b"\n")
        run(["exiftool", "-q", "-q", "-@", "exif.args"], cwd=self.dir)

    def text(self, n):
        words = ["cluster", "volume", "deleted", "found", "sector", "carved", "photo", "report", "budget", "meeting"]
        out = []
        while sum(len(w) + 1 for w in out) < n:
            out.append(self.rng.choice(words))
        return " ".join(out)[:n]

    def document(self, name, title, data, time=None):
        self.save(name, data)
        self.meta[name] = {"title": title}
        if time:
            self.meta[name]["time"] = time

    def make_with_python(self):
        self.document("report.pdf", "Site visit report", pdf(
            "Site visit report", "D:20230405060708Z",
            [b"Inspection of the north wing. " + self.text(3000).encode() for _ in range(3)],
            self.read("figure.jpg"), (400, 300)), "2023-04-05T06:07:08Z")
        self.document("notes.pdf", "Packing list", pdf("Packing list", "D:20230701090000Z", [self.text(2500).encode()]),
                      "2023-07-01T09:00:00Z")
        # Many small uncompressed objects: any cluster of it holds the start of one.
        self.save("broken.pdf", pdf("Quarterly figures", "D:20220303030303Z",
                                    [self.text(2000).encode() for _ in range(16)], compress=False))
        for name, title, size, media in (("letter.docx", "Letter to the council", 20000, self.read("figure.jpg")),
                                         ("kept.docx", "Kept agreement", 9000, None),
                                         ("trip.docx", "Trip itinerary", 12000, None),
                                         ("split.docx", "Annual review", 30000, self.rng.randbytes(40000))):
            self.document(name, title, docx(title, self.text(size), media))
        self.document("budget.xlsx", "Budget 2023",
                      xlsx("Budget 2023", [[self.rng.randint(1, 9999) for _ in range(8)] for _ in range(300)]))
        self.document("minutes.odt", "Minutes of the meeting", odt("Minutes of the meeting", self.text(15000)))
        self.save("photos.zip", zip_of([("readme.txt", self.text(6000).encode(), zipfile.ZIP_DEFLATED),
                                           ("figure.jpg", self.read("figure.jpg"), zipfile.ZIP_STORED)]))
        self.save("memo.wav", wav(8000, 2.0, 330))
        db = self.path("contacts.sqlite")
        if os.path.exists(db):
            os.remove(db)
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT, note TEXT)")
        con.executemany("INSERT INTO contacts (name, note) VALUES (?, ?)",
                        [("person %d" % i, self.text(120)) for i in range(400)])
        con.commit()
        con.close()
        buf = io.BytesIO()
        with gzip.GzipFile(filename="server.log", fileobj=buf, mode="wb", mtime=1690000000) as g:
            g.write(("\n".join("2023-07-22 10:%02d:%02d GET /index.html 200 %s" % (i // 60 % 60, i % 60, self.text(40))
                               for i in range(3000))).encode())
        self.save("server.log.gz", buf.getvalue())
        self.save("gap.txt", self.text(3 * 4096 - 100).encode())


def pdf(title, created, pages, jpeg=None, jpeg_size=(0, 0), compress=True):
    """A PDF of text pages (the first showing the JPEG, when given) with an Info title."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            4: b"<< /Title (" + title.encode() + b") /CreationDate (" + created.encode() + b") /Producer (deep test) >>"}
    kids = []
    num = 5
    if jpeg:
        objs[num] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                     b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (*jpeg_size, len(jpeg))
                     + jpeg + b"\nendstream")
        num += 1
    for i, words in enumerate(pages):
        lines = [words[k:k + 90] for k in range(0, len(words), 90)]
        content = b"BT /F1 10 Tf 40 780 Td 12 TL " + b" ".join(
            b"(" + ln.replace(b"(", b"").replace(b")", b"") + b") '" for ln in lines) + b" ET"
        if jpeg and i == 0:
            content += b" q 200 0 0 150 40 40 cm /Im1 Do Q"
        body = zlib.compress(content) if compress else content
        objs[num] = (b"<< /Length %d%s >>\nstream\n" % (len(body), b" /Filter /FlateDecode" if compress else b"")
                     + body + b"\nendstream")
        xobj = b" /XObject << /Im1 5 0 R >>" if jpeg and i == 0 else b""
        objs[num + 1] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                         b"/Resources << /Font << /F1 3 0 R >>%s >> >>" % (num, xobj))
        kids.append(num + 1)
        num += 2
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % num
    out += b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, num))
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (num, xref)
    return bytes(out)


def zip_of(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, how in members:
            info = zipfile.ZipInfo(name, date_time=(2023, 4, 5, 6, 7, 8))
            info.compress_type = how
            z.writestr(info, data)
    return buf.getvalue()


def core_xml(title):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>%s</dc:title>'
            '<dcterms:created xsi:type="dcterms:W3CDTF">2023-04-05T06:07:08Z</dcterms:created>'
            '</cp:coreProperties>' % title).encode()


def ooxml(title, main_type, main_part, main_xml, extra=()):
    D = zipfile.ZIP_DEFLATED
    types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
             'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
             'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
             '<Default Extension="jpeg" ContentType="image/jpeg"/><Default Extension="bin" '
             'ContentType="application/octet-stream"/><Override PartName="/%s" ContentType="%s"/>'
             '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.'
             'core-properties+xml"/></Types>' % (main_part, main_type)).encode()
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
            '2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/officeDocument" Target="%s"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.'
            'org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/></Relationships>'
            % main_part).encode()
    return zip_of([("[Content_Types].xml", types, D), ("_rels/.rels", rels, D),
                   ("docProps/core.xml", core_xml(title), D), (main_part, main_xml, D)] + list(extra))


def docx(title, body, media=None):
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.'
           'openxmlformats.org/wordprocessingml/2006/main"><w:body>%s</w:body></w:document>'
           % "".join("<w:p><w:r><w:t>%s</w:t></w:r></w:p>" % body[i:i + 400] for i in range(0, len(body), 400)))
    extra = []
    if media is not None:
        extra.append(("word/media/image1.jpeg" if media[:2] == b"\xff\xd8" else "word/embeddings/blob.bin",
                      media, zipfile.ZIP_STORED))
    return ooxml(title, "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                 "word/document.xml", xml.encode(), extra)


def xlsx(title, rows):
    sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.'
             'openxmlformats.org/spreadsheetml/2006/main"><sheetData>%s</sheetData></worksheet>'
             % "".join('<row r="%d">%s</row>' % (r + 1, "".join("<c><v>%d</v></c>" % v for v in row))
                       for r, row in enumerate(rows)))
    book = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.'
            'org/spreadsheetml/2006/main"><sheets><sheet name="Budget" sheetId="1" r:id="rId1" xmlns:r="http://'
            'schemas.openxmlformats.org/officeDocument/2006/relationships"/></sheets></workbook>')
    return ooxml(title, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                 "xl/workbook.xml", book.encode(), [("xl/worksheets/sheet1.xml", sheet.encode(), zipfile.ZIP_DEFLATED)])


def odt(title, body):
    D = zipfile.ZIP_DEFLATED
    meta = ('<?xml version="1.0" encoding="UTF-8"?><office:document-meta xmlns:office="urn:oasis:names:tc:opendocument:'
            'xmlns:office:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:'
            'xmlns:meta:1.0" office:version="1.2"><office:meta><dc:title>%s</dc:title><meta:creation-date>'
            '2022-01-02T03:04:05</meta:creation-date></office:meta></office:document-meta>' % title)
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:'
               'opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
               'office:version="1.2"><office:body><office:text><text:p>%s</text:p></office:text></office:body>'
               '</office:document-content>' % body)
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
                'opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path="/" manifest:media-type='
                '"application/vnd.oasis.opendocument.text"/></manifest:manifest>')
    return zip_of([("mimetype", b"application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED),
                   ("content.xml", content.encode(), D), ("meta.xml", meta.encode(), D),
                   ("META-INF/manifest.xml", manifest.encode(), D)])


def wav(rate, seconds, freq):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * freq * i / rate)))
                               for i in range(int(rate * seconds))))
    return buf.getvalue()


# ---------------------------------------------------------------- where the bytes lie


def entry(samples, name, expect, placed, free, **more):
    data = samples.read(name)
    ext = name.rsplit(".", 1)[1].lower()
    e = {"name": name, "ext": ext, "kind": KINDS[ext], "size": len(data), "sha256": sha256(data),
         "placed": placed, "sector": placed[0][0] // SECTOR if placed else None, "free": free, "expect": expect}
    e.update(samples.meta.get(name, {}))
    e.update(more)
    return e


def locate(image, data, align):
    """[[offset, length]] of data stored whole at an aligned offset of the image, or []."""
    at = image.find(data[:4096])
    while at >= 0:
        if at % align == 0 and image[at:at + len(data)] == data:
            return [[at, len(data)]]
        at = image.find(data[:4096], at + 1)
    return []


def write_manifest(out, name, info, files):
    info = dict(info, image=name + ".img", files=files)
    with open(os.path.join(out, name + ".json"), "w") as f:
        json.dump(info, f, indent=1)


def fat_geometry(image):
    """(first data byte, cluster bytes) of a FAT32 image, from its boot sector."""
    with open(image, "rb") as f:
        boot = f.read(512)
    bps, spc, reserved, nfats = struct.unpack_from("<HBHB", boot, 11)
    fat_sectors = struct.unpack_from("<I", boot, 36)[0]
    return (reserved + nfats * fat_sectors) * bps, bps * spc


# ---------------------------------------------------------------- NTFS, records reused

NTFS_DELETED = [("Photos", "IMG_2041.jpg"), ("Photos", "IMG_2042.jpg"), ("Photos", "IMG_2043.jpg"),
                ("Pictures", "diagram.png"), ("Pictures", "banner.gif"), ("Pictures", "scan.bmp"),
                ("Pictures", "scan.tif"), ("Documents", "report.pdf"), ("Documents", "letter.docx"),
                ("Documents", "budget.xlsx"), ("Documents", "minutes.odt"), ("Backup", "photos.zip"),
                ("Music", "memo.wav"), ("Music", "jingle.mp3"), ("Backup", "contacts.sqlite"),
                ("Backup", "server.log.gz")]
NTFS_KEPT = [("Photos", "kept.jpg"), ("Documents", "kept.docx")]
CLUSTER = 4096


def make_ntfs(out, samples):
    image = os.path.join(out, "ntfs-reused.img")
    with open(image, "wb") as f:
        f.truncate(32 * MIB)
    run(["mkntfs", "-F", "-Q", "-q", "-c", str(CLUSTER), "-s", str(SECTOR), "-L", "deep", image])
    mnt = tempfile.mkdtemp(prefix="deepmnt.")
    run(["ntfs-3g", image, mnt])
    records = {}
    try:
        for folder in ("Photos", "Pictures", "Documents", "Backup", "Music", "Notes"):
            os.makedirs(os.path.join(mnt, folder))

        def put(folder, name):
            path = os.path.join(mnt, folder, name)
            shutil.copyfile(samples.path(name), path)
            records[name] = os.stat(path).st_ino  # ntfs-3g gives the record number

        # Notes written and deleted first leave their folder's index grown: written again
        # below, under shorter names, they need no clusters the deleted files had.
        draft = os.path.join(mnt, "Notes", "draft of a note to be written later %03d.txt")
        for i in range(400):
            with open(draft % i, "w") as f:
                f.write("draft\n")
        for i in range(400):
            os.unlink(draft % i)
        for folder, name in NTFS_KEPT + NTFS_DELETED:
            put(folder, name)
        for folder, name in NTFS_DELETED:
            os.unlink(os.path.join(mnt, folder, name))
        # ntfs-3g takes the free records above the last one it gave, then the lowest: enough
        # notes to reach past the drafts' records into the deleted files'.
        rng = random.Random(7)
        taken = set()
        for i in range(430):
            path = os.path.join(mnt, "Notes", "note-%03d.txt" % i)
            with open(path, "w") as f:
                f.write("note %d: %s\n" % (i, samples.text(rng.randint(40, 300))))
            taken.add(os.stat(path).st_ino)
        for folder, name in NTFS_KEPT:
            os.unlink(os.path.join(mnt, folder, name))
    finally:
        run(["umount", mnt])
        os.rmdir(mnt)
    with open(image, "rb") as f:
        img = f.read()
    bitmap = run(["icat", image, "6"]).stdout

    def free(placed):
        return bool(placed) and all(not bitmap[c // 8] >> (c % 8) & 1
                                    for at, n in placed for c in range(at // CLUSTER, (at + n - 1) // CLUSTER + 1))

    files = []
    for folder, name in NTFS_DELETED + NTFS_KEPT:
        placed = locate(img, samples.read(name), CLUSTER)
        kept = (folder, name) in NTFS_KEPT
        if not placed or not free(placed) or (records[name] in taken) == kept:
            sys.exit("make_deep_volumes: %s: not laid out as planned (placed %s, record %d %s)"
                     % (name, placed, records[name], "reused" if records[name] in taken else "free"))
        files.append(entry(samples, name, "mft" if kept else "whole", placed, True, folder="/" + folder,
                           record=records[name], record_reused=records[name] in taken))
    write_manifest(out, "ntfs-reused", {"filesystem": "ntfs", "cluster": CLUSTER}, files)


# ---------------------------------------------------------------- FAT32, quick-formatted

CARD_PHOTOS = ["IMG_%04d.JPG" % i for i in range(1, 9)]
CARD_FILES = [("DCIM/100CANON", n) for n in CARD_PHOTOS + ["MVI_0009.MOV"]] + \
    [("", "notes.pdf"), ("", "trip.docx"), ("", "budget.xlsx")]


def mkfs_fat(image, size, sectors_per_cluster):
    """Makes the file system; over an existing one of that size, a quick format."""
    with open(image, "ab") as f:
        f.truncate(size)
    # A fixed volume id: the same bytes every run.
    run(["mkfs.vfat", "-F", "32", "-s", str(sectors_per_cluster), "-i", "2024CAFE", "-n", "CARD", image])


def make_fat(out, samples):
    image = os.path.join(out, "fat32-formatted.img")
    if os.path.exists(image):
        os.remove(image)
    # 512-byte clusters: mtools takes a FAT of fewer than 65525 clusters for FAT16.
    mkfs_fat(image, 40 * MIB, 1)
    run(["mmd", "-i", image, "::/DCIM", "::/DCIM/100CANON"])
    for folder in sorted({d for d, _ in CARD_FILES}):
        run(["mcopy", "-i", image] + [samples.path(n) for d, n in CARD_FILES if d == folder] + ["::/" + folder])
    run(["mdel", "-i", image] + ["::/" + (d + "/" if d else "") + n for d, n in CARD_FILES])
    mkfs_fat(image, 40 * MIB, 1)
    with open(image, "rb") as f:
        img = f.read()
    files = []
    for folder, name in CARD_FILES:
        placed = locate(img, samples.read(name), SECTOR)
        if not placed:
            sys.exit("make_deep_volumes: %s is not whole on the card" % name)
        files.append(entry(samples, name, "whole", placed, True, folder="/" + folder))
    write_manifest(out, "fat32-formatted", {"filesystem": "fat32", "cluster": SECTOR}, files)


# ---------------------------------------------------------------- pieces, placed by hand


def make_pieces(out, samples):
    image = os.path.join(out, "pieces.img")
    if os.path.exists(image):
        os.remove(image)
    mkfs_fat(image, 32 * MIB, 8)
    data_at, cluster = fat_geometry(image)
    rng = random.Random(99)
    with open(image, "r+b") as f:
        next_cluster = [8]  # past the root folder's cluster (2) and a few spare ones

        def write(data):
            """Writes data at the next free cluster; returns [offset, length]."""
            at = data_at + (next_cluster[0] - 2) * cluster
            f.seek(at)
            f.write(data)
            next_cluster[0] += -(-len(data) // cluster)
            return [at, len(data)]

        def skip(n, noise=False):
            if noise:
                write(rng.randbytes(n * cluster))
            else:
                next_cluster[0] += n

        files = []

        def add(name, expect, placed, **more):
            files.append(entry(samples, name, expect, placed, True, **more))

        def split_around(name, cut_clusters, gap_name=None, gap_clusters=0, expect="whole"):
            data = samples.read(name)
            cut = cut_clusters * cluster
            first = write(data[:cut])
            if gap_name:
                gap = write(samples.read(gap_name))
                if gap_name.endswith(".gif"):
                    add(gap_name, "whole", [gap], note="a whole file between the pieces of " + name)
            else:
                gap = write(rng.randbytes(gap_clusters * cluster))
            second = write(data[cut:])
            add(name, expect, [first, second], note="two pieces around %d bytes" % gap[1])

        split_around("split.jpg", 10, "gap.gif")
        skip(2)
        split_around("split.png", 12, "gap.txt")
        skip(1, noise=True)
        split_around("split.docx", 5, gap_clusters=3)
        skip(2)
        # Text is valid JPEG picture data: where the first piece ends cannot be seen.
        split_around("lines.jpg", 8, "gap.txt", expect="not-wrong")
        skip(2)
        # A PDF two of whose clusters in the middle hold a piece of another photo.
        pdf_data = samples.read("broken.pdf")
        foreign = samples.read("foreign.jpg")
        middle = (len(pdf_data) // cluster) // 2
        broken = bytearray(pdf_data)
        broken[middle * cluster:(middle + 2) * cluster] = foreign[5 * cluster:7 * cluster]
        placed = write(bytes(broken))
        add("broken.pdf", "not-ok", [placed],
            foreign=[placed[0] + middle * cluster, 2 * cluster], note="clusters %d-%d hold another photo's bytes"
            % (middle, middle + 1))
        skip(3)
        add("thumb.png", "small", [write(samples.read("thumb.png"))], note="100x80")
        skip(5, noise=True)
        first = write(samples.read("twice.jpg"))
        skip(4)
        second = write(samples.read("twice.jpg"))
        add("twice.jpg", "whole", [first], copies=[first, second], note="stored twice: listed once")
    write_manifest(out, "pieces", {"filesystem": "fat32", "cluster": cluster}, files)


# ---------------------------------------------------------------- main


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.split("\n\n")[1])
    out = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:] or list(IMAGES)
    for w in wanted:
        if w not in IMAGES:
            sys.exit("make_deep_volumes: no image named " + w)
    os.makedirs(out, exist_ok=True)
    os.makedirs(os.path.join(out, "files"), exist_ok=True)
    samples = Samples(os.path.join(out, "files"))
    makers = {"ntfs-reused": make_ntfs, "fat32-formatted": make_fat, "pieces": make_pieces}
    for w in wanted:
        makers[w](out, samples)


if __name__ == "__main__":
    main()
