#!/usr/bin/env python3
# Images of 64 MiB that make a search by content work hard at every sector:
#   make-crafted-images.py DIR
# zip-descriptors.img: a ZIP header that promises a data descriptor somewhere ahead;
# jpeg-heads.img: a JPEG header; same-size-zips.img: distinct whole ZIPs of 512 bytes,
# all of one size (the copy check's worst case). The rest of each sector is noise.
import os
import random
import struct
import sys
import zlib

out, size = sys.argv[1], 64 << 20
rng = random.Random(3)
noise = bytes(rng.getrandbits(8) for _ in range(1 << 16))


def fill(name, sector):
    with open(os.path.join(out, name + ".partial"), "wb") as f:
        for i in range(size // 512):
            s = sector(i)
            at = (i * 509) % (len(noise) - 512)
            f.write(s + noise[at:at + 512 - len(s)])
    os.replace(os.path.join(out, name + ".partial"), os.path.join(out, name))


def zip512(i):
    name = b"a.txt"
    data = (b"%d" % i).ljust(512 - 30 - 46 - 22 - 2 * len(name), b" ")
    common = struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data), len(name), 0)
    local = b"PK\x03\x04" + common + name + data
    central = b"PK\x01\x02" + struct.pack("<H", 20) + common + struct.pack("<HHHII", 0, 0, 0, 0, 0) + name
    return local + central + b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local), 0)


fill("zip-descriptors.img",
     lambda i: b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 8, 8, 0, 0x21, 0, 0, 0, 5, 0) + b"a.txt")
fill("jpeg-heads.img", lambda i: b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
fill("same-size-zips.img", zip512)
