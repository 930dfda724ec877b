#!/usr/bin/env bash
# Draws the launcher's default icon, a white "Q" on a blue rounded square, at 16, 32 and 48 pixels
# (32-bit BGRA with alpha, 4x4 supersampled) and writes it as an .ico file whose images are PNG
# (Windows Vista and later read them at any size): a fifth of the bitmaps' size in every launcher.
# quorvel.ico beside this script is its output; run it again after changing the drawing:
#   bash make-icon.sh quorvel.ico
set -euo pipefail
out=${1:?usage: make-icon.sh <output.ico>}
bitmaps=$(mktemp)
trap 'rm -f "$bitmaps"' EXIT

LC_ALL=C awk -v sizes="16 32 48" '
function u16(v) { printf "%c%c", v % 256, int(v / 256) % 256 }
function u32(v) { u16(v % 65536); u16(int(v / 65536)) }
function clamp(v) { return v < 0 ? 0 : (v > 1 ? 1 : v) }
# Inside the square [0.04, 0.96] with corners rounded by radius 0.2.
function inSquare(x, y,    cx, cy, r) {
    r = 0.2
    if (x < 0.04 || x > 0.96 || y < 0.04 || y > 0.96) return 0
    cx = x < 0.04 + r ? 0.04 + r : (x > 0.96 - r ? 0.96 - r : x)
    cy = y < 0.04 + r ? 0.04 + r : (y > 0.96 - r ? 0.96 - r : y)
    return (x - cx) ^ 2 + (y - cy) ^ 2 <= r * r
}
# The letter: a ring and a tail towards the lower right.
function inLetter(x, y,    d, t, px, py) {
    d = sqrt((x - 0.47) ^ 2 + (y - 0.46) ^ 2)
    if (d >= 0.17 && d <= 0.29) return 1
    t = ((x - 0.52) * 0.24 + (y - 0.55) * 0.26) / (0.24 ^ 2 + 0.26 ^ 2)
    if (t < 0 || t > 1) return 0
    px = 0.52 + t * 0.24; py = 0.55 + t * 0.26
    return (x - px) ^ 2 + (y - py) ^ 2 <= 0.06 ^ 2
}
# Sets R, G, B, A (0..255) for pixel (col, row) of an n-pixel image, row 0 at the top.
function shade(col, row, n,    sx, sy, x, y, sq, le, a, w) {
    sq = 0; le = 0
    for (sy = 0; sy < 4; sy++) for (sx = 0; sx < 4; sx++) {
        x = (col + (sx + 0.5) / 4) / n; y = (row + (sy + 0.5) / 4) / n
        if (inSquare(x, y)) { sq++; if (inLetter(x, y)) le++ }
    }
    a = sq / 16
    w = sq > 0 ? le / sq : 0
    y = row / n
    # Blue from #2F80ED at the top to #1C4E9A at the bottom, blended with white by coverage.
    R = int(((47 + (28 - 47) * y) * (1 - w) + 255 * w) + 0.5)
    G = int(((128 + (78 - 128) * y) * (1 - w) + 255 * w) + 0.5)
    B = int(((237 + (154 - 237) * y) * (1 - w) + 255 * w) + 0.5)
    A = int(255 * clamp(a) + 0.5)
}
function imageSize(n) { return 40 + n * n * 4 + maskStride(n) * n }
function maskStride(n) { return int((n + 31) / 32) * 4 }
BEGIN {
    count = split(sizes, size, " ")
    u16(0); u16(1); u16(count)
    offset = 6 + 16 * count
    for (i = 1; i <= count; i++) {
        n = size[i]
        printf "%c%c%c%c", n % 256, n % 256, 0, 0
        u16(1); u16(32); u32(imageSize(n)); u32(offset)
        offset += imageSize(n)
    }
    for (i = 1; i <= count; i++) {
        n = size[i]
        u32(40); u32(n); u32(2 * n); u16(1); u16(32); u32(0)
        u32(n * n * 4 + maskStride(n) * n); u32(0); u32(0); u32(0); u32(0)
        for (row = n - 1; row >= 0; row--) for (col = 0; col < n; col++) {
            shade(col, row, n)
            printf "%c%c%c%c", B, G, R, A
        }
        # The AND mask marks fully transparent pixels for readers that ignore alpha.
        for (row = n - 1; row >= 0; row--) {
            for (byte = 0; byte < maskStride(n); byte++) {
                bits = 0
                for (bit = 0; bit < 8; bit++) {
                    col = byte * 8 + bit
                    if (col < n) { shade(col, row, n); if (A == 0) bits += 2 ^ (7 - bit) }
                }
                printf "%c", bits
            }
        }
    }
}' >"$bitmaps"

# The same images as PNG (RGBA, rows top down); the AND mask goes, alpha carries it.
python3 - "$bitmaps" "$out" <<'PY'
import struct, sys, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def png(bitmap):
    header, width, height2 = struct.unpack_from("<Iii", bitmap)
    height = height2 // 2
    rows = []
    for row in range(height - 1, -1, -1):
        bgra = bitmap[header + row * width * 4 : header + (row + 1) * width * 4]
        rgba = bytearray(bgra)
        rgba[0::4], rgba[2::4] = bgra[2::4], bgra[0::4]
        rows.append(b"\0" + bytes(rgba))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))

ico = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", ico, 4)[0]
entries, images = [], []
for i in range(count):
    fields = list(struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i))
    images.append(png(ico[fields[7] : fields[7] + fields[6]]))
    entries.append(fields)
offset = 6 + 16 * count
out = bytearray(ico[:6])
for fields, image in zip(entries, images):
    fields[6], fields[7] = len(image), offset
    out += struct.pack("<BBBBHHII", *fields)
    offset += len(image)
open(sys.argv[2], "wb").write(bytes(out) + b"".join(images))
PY
