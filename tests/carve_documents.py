#!/usr/bin/env python3
"""Writes the document, archive and database files that test_carve_documents.cpp carves,
each made the way its own tools make it (zipfile, gzip, sqlite3, 7z) or written out by
their published layouts (PDF, OLE2, RTF, RAR, PST).
    carve_documents.py OUTDIR
"""
import gzip
import io
import os
import random
import sqlite3
import struct
import subprocess
import sys
import zipfile
import zlib

OUT = sys.argv[1]
rng = random.Random(1234)
WORDS = [b"carve", b"cluster", b"record", b"volume", b"sector", b"deleted", b"found", b"piece", b"table"]


def text(n):
    """Compressible but not trivial: random words."""
    out = bytearray()
    while len(out) < n:
        out += rng.choice(WORDS) + b" "
    return bytes(out[:n])


def noise(n):
    return rng.randbytes(n)


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- ZIP family

CORE = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        b'<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
        b'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
        b'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        b'<dc:title>Quarterly &amp; Annual Report</dc:title>'
        b'<dcterms:created xsi:type="dcterms:W3CDTF">2023-04-05T06:07:08Z</dcterms:created>'
        b'</cp:coreProperties>')


def zip_bytes(members, comment=b"", compression=zipfile.ZIP_DEFLATED, stream=False):
    buf = io.BytesIO()
    target = buf
    if stream:
        # Not seekable: zipfile writes data descriptors after each member.
        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return buf.write(b)

        target = Unseekable()
    with zipfile.ZipFile(target, "w", compression) as z:
        for name, data, *how in members:
            info = zipfile.ZipInfo(name, date_time=(2023, 4, 5, 6, 7, 8))
            info.compress_type = how[0] if how else compression
            z.writestr(info, data)
        z.comment = comment
    return buf.getvalue()


def ooxml(folder, extra):
    members = [("[Content_Types].xml", b'<?xml version="1.0"?><Types xmlns="ct"></Types>'),
               ("_rels/.rels", b'<?xml version="1.0"?><Relationships/>'),
               ("docProps/core.xml", CORE)]
    return zip_bytes(members + [(folder + n, d) for n, d in extra])


save("report.docx", ooxml("word/", [("document.xml", b"<w:document>" + text(30000) + b"</w:document>"),
                                    ("media/data.bin", text(60000) + noise(20000))]))
save("sheet.xlsx", ooxml("xl/", [("workbook.xml", b"<workbook/>" + text(2000))]))
save("slides.pptx", ooxml("ppt/", [("presentation.xml", b"<presentation/>" + text(2000))]))

META = (b'<?xml version="1.0" encoding="UTF-8"?><office:document-meta xmlns:office="o" xmlns:dc="d" xmlns:meta="m">'
        b'<office:meta><dc:title>Minutes of the Meeting</dc:title>'
        b'<meta:creation-date>2022-01-02T03:04:05</meta:creation-date></office:meta></office:document-meta>')
save("minutes.odt", zip_bytes([("mimetype", b"application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED),
                               ("content.xml", b"<office:document-content>" + text(8000) + b"</office:document-content>"),
                               ("meta.xml", META)]))
save("table.ods", zip_bytes([("mimetype", b"application/vnd.oasis.opendocument.spreadsheet", zipfile.ZIP_STORED),
                             ("content.xml", text(3000))]))
OPF = (b'<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/">'
       b'<metadata><dc:title>A Book of Clusters</dc:title></metadata></package>')
save("book.epub", zip_bytes([("mimetype", b"application/epub+zip", zipfile.ZIP_STORED),
                             ("META-INF/container.xml", b'<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>'),
                             ("OEBPS/content.opf", OPF),
                             ("OEBPS/chapter1.xhtml", b"<html>" + text(12000) + b"</html>")]))
# An Android package: a signing block between the members and the directory.
apk = bytearray(zip_bytes([("AndroidManifest.xml", noise(900)), ("classes.dex", b"dex\n035\0" + noise(4000)),
                           ("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n\r\n")]))
cd_at = struct.unpack("<I", apk[-6:-2])[0]
pairs = struct.pack("<QI", 4 + 600, 0x7109871A) + noise(600)
block = struct.pack("<Q", len(pairs) + 24) + pairs + struct.pack("<Q", len(pairs) + 24) + b"APK Sig Block 42"
struct.pack_into("<I", apk, len(apk) - 6, cd_at + len(block))
save("app.apk", bytes(apk[:cd_at]) + block + bytes(apk[cd_at:]))
save("tool.jar", zip_bytes([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nMain-Class: Tool\r\n\r\n"),
                            ("Tool.class", b"\xca\xfe\xba\xbe" + noise(3000))]))
save("stored.zip", zip_bytes([("a.txt", text(20000)), ("b.bin", noise(30000)), ("c.txt", text(5000))],
                             compression=zipfile.ZIP_STORED, comment=b"an archive comment"))
save("photos.zip", zip_bytes([("big.jpg", noise(120000)), ("list.txt", text(3000))], compression=zipfile.ZIP_STORED))
save("streamed.zip", zip_bytes([("first.txt", text(20000)), ("second.bin", noise(9000)), ("third.txt", text(7000))],
                               stream=True))
# Stored members of unknown size: each ends at the data descriptor that counts its bytes.
save("streamed-stored.zip", zip_bytes([("first.txt", text(6000)), ("second.bin", noise(7000) + b"PK\x07\x08" + noise(900))],
                                      compression=zipfile.ZIP_STORED, stream=True))
# Packed in a way the carver does not read, and of unknown size: only the directory measures them.
save("bzip2-streamed.zip", zip_bytes([("packed.txt", text(9000)), ("plain.txt", text(3000), zipfile.ZIP_DEFLATED)],
                                     compression=zipfile.ZIP_BZIP2, stream=True))
# ZIP64 records for a small archive: lower zipfile's thresholds for as long as it writes.
saved = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 1000, 1
try:
    save("large.zip", zip_bytes([("one.txt", text(15000)), ("two.bin", noise(6000)), ("three.txt", text(9000))]))
finally:
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved

# ---------------------------------------------------------------- gzip

def gz(data, name, mtime):
    buf = io.BytesIO()
    with gzip.GzipFile(filename=name, fileobj=buf, mode="wb", mtime=mtime) as f:
        f.write(data)
    return buf.getvalue()


save("notes.txt.gz", gz(text(50000) + noise(5000), "notes.txt", 1700000000))
save("joined.gz", gz(text(20000), "a", 1) + gz(noise(4000), "b", 2))

# ---------------------------------------------------------------- SQLite

path = os.path.join(OUT, "store.sqlite")
if os.path.exists(path):
    os.remove(path)
db = sqlite3.connect(path)
db.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")
db.execute("CREATE INDEX notes_body ON notes (body)")
db.execute("CREATE VIEW short AS SELECT id FROM notes")
db.executemany("INSERT INTO notes (body) VALUES (?)", [(text(100).decode(),) for _ in range(600)])
db.commit()
db.close()

# ---------------------------------------------------------------- PDF

def pdf_object(num, body):
    return b"%d 0 obj\n" % num + body + b"\nendobj\n"


def flate_stream(dict_body, data):
    z = zlib.compress(data)
    return b"<< %s /Length %d /Filter /FlateDecode >>\nstream\n" % (dict_body, len(z)) + z + b"\nendstream"


def utf16_title(t):
    return b"<FEFF" + t.encode("utf-16-be").hex().upper().encode() + b">"


PAGE_OBJECTS = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       b"/Resources << /Font << /F1 5 0 R >> >> >>",
    4: flate_stream(b"", b"BT /F1 12 Tf 72 700 Td (Found again) Tj ET\n" * 400),
    5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    7: flate_stream(b"/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray "
                    b"/BitsPerComponent 8", text(20000) + noise(40000)),
}
INFO = b"<< /Title " + utf16_title("Carved \u00e9t\u00e9 report") + b" /CreationDate (D:20230405060708+02'00') >>"


def pdf_classic():
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    objects = dict(PAGE_OBJECTS)
    objects[6] = INFO
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += pdf_object(num, objects[num])
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out), xref, size


classic, classic_xref, classic_size = pdf_classic()
save("classic.pdf", classic)

# A stream whose /Length leaves out its last byte, as some writers do: the same width of digits.
at = classic.rindex(b"/Length ") + 8
end = classic.index(b" ", at)
n = int(classic[at:end])
save("sloppy.pdf", classic[:at] + str(n - 1).rjust(end - at).encode() + classic[end:])

# An incremental update: a new Info object and a section whose /Prev is the first.
update = bytearray(classic)
info_at = len(update)
update += pdf_object(6, b"<< /Title (Revised title) /CreationDate (D:20240101000000Z) >>")
xref2 = len(update)
update += b"xref\n0 1\n0000000000 65535 f \n6 1\n%010d 00000 n \n" % info_at
update += (b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n"
           % (classic_size, classic_xref, xref2))
save("updated.pdf", bytes(update))


def pdf_xref_stream():
    """PDF 1.5: the Info dictionary inside an object stream, the cross-references in a
    Flate stream with the PNG Up predictor."""
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(PAGE_OBJECTS):
        offsets[num] = len(out)
        out += pdf_object(num, PAGE_OBJECTS[num])
    head = b"6 0 "
    objstm = head + INFO
    offsets[8] = len(out)
    out += pdf_object(8, flate_stream(b"/Type /ObjStm /N 1 /First %d" % len(head), objstm))
    offsets[9] = len(out)
    rows = [(0, 0, 65535)]
    for num in range(1, 10):
        rows.append((2, 8, 0) if num == 6 else (1, offsets[num], 0))
    raw = bytearray()
    prev = bytes(7)
    for t, f2, f3 in rows:
        row = struct.pack(">BIH", t, f2, f3)
        raw += b"\x02" + bytes((row[k] - prev[k]) & 0xFF for k in range(7))
        prev = row
    z = zlib.compress(bytes(raw))
    out += pdf_object(9, b"<< /Type /XRef /Size 10 /W [1 4 2] /Root 1 0 R /Info 6 0 R /Filter /FlateDecode "
                         b"/DecodeParms << /Columns 7 /Predictor 12 >> /Length %d >>\nstream\n" % len(z)
                      + z + b"\nendstream")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[9]
    return bytes(out)


save("modern.pdf", pdf_xref_stream())

# ---------------------------------------------------------------- OLE2

FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD


def ole(streams, ss=512):
    """A compound file with these root streams, those under 4096 bytes in the mini stream:
    version 3 with 512-byte sectors, or version 4 with 4096-byte ones."""
    per = ss // 4
    sectors, fat = [], []

    def alloc(data):
        count = max(1, -(-len(data) // ss))
        start = len(sectors)
        for i in range(count):
            sectors.append(data[i * ss:(i + 1) * ss].ljust(ss, b"\0"))
            fat.append(start + i + 1 if i + 1 < count else END)
        return start

    mini, minifat, where = bytearray(), [], {}
    for name, data in streams:
        if len(data) >= 4096:
            where[name] = alloc(data)
        else:
            count = -(-len(data) // 64)
            start = len(mini) // 64
            for i in range(count):
                minifat.append(start + i + 1 if i + 1 < count else END)
            mini += data.ljust(count * 64, b"\0")
            where[name] = start
    mini_start = alloc(bytes(mini)) if mini else END
    minifat_start = alloc(b"".join(struct.pack("<I", v) for v in minifat)) if minifat else END
    minifat_count = -(-len(minifat) * 4 // ss) if minifat else 0

    def entry(name, kind, child, right, start, size):
        n = name.encode("utf-16-le") + b"\0\0"
        return (n.ljust(64, b"\0") + struct.pack("<HBB", len(n), kind, 1)
                + struct.pack("<III", FREE, right, child) + bytes(16) + struct.pack("<I", 0) + bytes(16)
                + struct.pack("<IQ", start, size))

    entries = [entry("Root Entry", 5, 1 if streams else FREE, FREE, mini_start if mini else END, len(mini))]
    for i, (name, data) in enumerate(streams):
        entries.append(entry(name, 2, FREE, i + 2 if i + 1 < len(streams) else FREE, where[name], len(data)))
    while len(entries) % (ss // 128):
        entries.append(bytes(64) + struct.pack("<HBB", 0, 0, 0) + struct.pack("<III", FREE, FREE, FREE) + bytes(48))
    dir_start = alloc(b"".join(entries))
    dir_count = len(entries) * 128 // ss if ss == 4096 else 0
    nfat = 1
    while len(sectors) + nfat > nfat * per:
        nfat += 1
    fat_start = len(sectors)
    for i in range(nfat):
        fat.append(FATSECT)
        sectors.append(None)
    fat += [FREE] * (nfat * per - len(fat))
    for i in range(nfat):
        sectors[fat_start + i] = b"".join(struct.pack("<I", v) for v in fat[i * per:(i + 1) * per])
    difat = [fat_start + i for i in range(nfat)] + [FREE] * (109 - nfat)
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + struct.pack("<HHHHH", 0x3E, 3 if ss == 512 else 4, 0xFFFE,
                                                                            9 if ss == 512 else 12, 6)
              + bytes(6) + struct.pack("<IIIIIIIII", dir_count, nfat, dir_start, 0, 4096, minifat_start, minifat_count,
                                       END, 0)
              + b"".join(struct.pack("<I", v) for v in difat))
    return header.ljust(ss, b"\0") + b"".join(sectors)


def summary(title, filetime):
    fmtid = bytes.fromhex("E0859FF2F94F6810AB9108002B27B3D9")
    t = title.encode("cp1252") + b"\0"
    t_prop = struct.pack("<II", 0x1E, len(t)) + t
    t_prop += bytes(-len(t_prop) % 4)
    props = [(1, struct.pack("<IhH", 2, 1252, 0)), (2, t_prop), (12, struct.pack("<IQ", 0x40, filetime))]
    at = 8 + 8 * len(props)
    table, values = b"", b""
    for pid, v in props:
        table += struct.pack("<II", pid, at + len(values))
        values += v
    section = struct.pack("<II", 8 + len(table) + len(values), len(props)) + table + values
    return struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + bytes(16) + struct.pack("<I", 1) + fmtid + \
        struct.pack("<I", 48) + section


# 2023-04-05 06:07:08 UTC as a Windows file time.
FILETIME = (1680674828 + 11644473600) * 10000000
save("letter.doc", ole([("WordDocument", noise(9000)), ("1Table", noise(700)),
                        ("\x05SummaryInformation", summary("Caf\u00e9 letter", FILETIME))]))
save("budget.xls", ole([("Workbook", noise(6000))]))
save("big-sectors.xls", ole([("Workbook", noise(20000)), ("\x05SummaryInformation", summary("Ledger", FILETIME))], 4096))
save("deck.ppt", ole([("PowerPoint Document", noise(5000)), ("Current User", noise(60))]))
save("mail.msg", ole([("__substg1.0_0037001F", "Lunch on Friday".encode("utf-16-le")),
                      ("__substg1.0_1000001F", ("Body " * 900).encode("utf-16-le"))]))

# ---------------------------------------------------------------- RTF

rtf = (b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}{\\info{\\title Plain}}\r\n"
       b"\\pard Braces in text: \\{ and \\} stay text.\\par\r\n"
       b"{\\*\\blob\\bin8 " + bytes([0x7D, 0x7D, 0x00, 0xFF, 0x7B, 0x01, 0x7D, 0x5C]) + b"}\r\n"
       + b"{\\b bold} and {\\i italic {\\ul nested}} text\\par\r\n" * 400 + b"}\r\n")
save("plain.rtf", rtf)

# ---------------------------------------------------------------- RAR

def rar4():
    def block(kind, flags, body, add=b""):
        head = struct.pack("<BHH", kind, flags, 7 + len(add) + len(body)) + add + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

    out = bytearray(b"Rar!\x1a\x07\x00")
    out += block(0x73, 0, struct.pack("<HI", 0, 0))
    for name, data in ((b"one.txt", text(7000)), (b"two.bin", noise(3000))):
        body = struct.pack("<IBIIBBHI", len(data), 2, zlib.crc32(data), 0x56A52E6B, 29, 0x30, len(name), 0x20) + name
        out += block(0x74, 0x8000, body, struct.pack("<I", len(data))) + data
    out += block(0x7B, 0, b"")
    return bytes(out)


def vint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def rar5():
    def header(body):
        size = vint(len(body))
        return struct.pack("<I", zlib.crc32(size + body)) + size + body

    out = bytearray(b"Rar!\x1a\x07\x01\x00")
    out += header(vint(1) + vint(0) + vint(0))
    for name, data in ((b"notes.txt", text(9000)), (b"blob.bin", noise(2500))):
        body = (vint(2) + vint(2) + vint(len(data)) + vint(4) + vint(len(data)) + vint(0x20)
                + struct.pack("<I", zlib.crc32(data)) + vint(0) + vint(1) + vint(len(name)) + name)
        out += header(body) + data
    out += header(vint(5) + vint(0) + vint(0))
    return bytes(out)


save("old.rar", rar4())
save("new.rar", rar5())

# ---------------------------------------------------------------- PST

# The CRC-32 without its inversions: it gives the published sample header's dwCRCPartial.
def pst_crc(b):
    return ~zlib.crc32(b, 0xFFFFFFFF) & 0xFFFFFFFF


def pst():
    eof = 0x4400 + 512 + 2048
    h = bytearray(564)
    h[0:4] = b"!BDN"
    h[8:10] = b"SM"
    struct.pack_into("<HH", h, 10, 23, 19)
    h[14:16] = b"\x01\x01"
    struct.pack_into("<Q", h, 184, eof)
    h[512] = 0x80
    struct.pack_into("<I", h, 4, pst_crc(bytes(h[8:8 + 471])))
    struct.pack_into("<I", h, 524, pst_crc(bytes(h[8:8 + 516])))
    out = bytearray(h) + bytes(0x4400 - len(h))
    amap = bytes([0xFF] * 8) + bytes(488)
    out += amap + struct.pack("<BBHIQ", 0x84, 0x84, 0, pst_crc(amap), 0x4400)
    out += noise(eof - len(out))
    return bytes(out)


save("mail.pst", pst())

# ---------------------------------------------------------------- 7z (where 7z is installed)

try:
    src = os.path.join(OUT, "7z-src")
    os.makedirs(src, exist_ok=True)
    with open(os.path.join(src, "a.txt"), "wb") as f:
        f.write(text(30000))
    with open(os.path.join(src, "b.bin"), "wb") as f:
        f.write(noise(8000))
    target = os.path.join(OUT, "pack.7z")
    if os.path.exists(target):
        os.remove(target)
    subprocess.run(["7z", "a", "-t7z", target, "a.txt", "b.bin"], cwd=src, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
except (OSError, subprocess.CalledProcessError):
    pass
