#!/usr/bin/env python3
"""Draws the application icon (a white Z over a subtitle bar on a blue tile) into an .ico.

Usage: make_icon.py OUT.ico   -- standard library only; the .ico is committed as a source asset.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SS = 4  # supersampling per axis


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= (w / 2) ** 2


def shade(u, v):
    """Colour (r, g, b, a) at unit coordinates u, v in [0, 1)."""
    if not inside_rounded(u, v, 0.03, 0.03, 0.97, 0.97, 0.18):
        return (0, 0, 0, 0)
    # Z strokes
    if (near_segment(u, v, 0.27, 0.25, 0.73, 0.25, 0.11) or
            near_segment(u, v, 0.73, 0.25, 0.27, 0.62, 0.11) or
            near_segment(u, v, 0.27, 0.62, 0.73, 0.62, 0.11)):
        return (255, 255, 255, 255)
    # subtitle bar
    if inside_rounded(u, v, 0.18, 0.75, 0.82, 0.84, 0.045):
        return (255, 204, 51, 255)
    g = v  # vertical gradient
    return (int(30 + 10 * g), int(120 - 40 * g), int(230 - 40 * g), 255)


def render(n):
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = shade((x + (sx + 0.5) / SS) / n, (y + (sy + 0.5) / SS) / n)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3]
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((acc[0] // a, acc[1] // a, acc[2] // a, a // (SS * SS)))
        rows.append(row)
    return rows


def dib(rows):
    n = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((n + 31) // 32) * 4
    mask = bytes(mask_stride * n)  # alpha decides; the AND mask is all zero
    return header + pixels + mask


def png(rows):
    n = len(rows)
    raw = b''.join(b'\0' + b''.join(bytes(px) for px in row) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    images = []
    for n in SIZES:
        rows = render(n)
        images.append((n, png(rows) if n >= 256 else dib(rows)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in images:
        out += struct.pack('<BBBBHHII', n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
