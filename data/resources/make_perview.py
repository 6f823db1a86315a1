#!/usr/bin/env python3
"""Writes perview.bmp: the 250 x 187 24-bit start picture of the preview, a generated evening
landscape (sky, sun, two mountain ridges, a lake with the sun's reflection). The picture is
built into the program as a resource; run this script again to regenerate it byte for byte."""
import math
import struct
import sys

W, H = 250, 187
HORIZON = 120


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def ridge(x, base, amp, f1, f2, phase):
    return base - amp * (0.6 * math.sin(x * f1 + phase) + 0.4 * math.sin(x * f2 + 2 * phase))


def sky(x, y):
    top, mid, low = (40, 70, 140), (120, 150, 210), (250, 190, 130)
    t = y / HORIZON
    c = mix(top, mid, t * 1.6) if t < 0.6 else mix(mid, low, (t - 0.6) / 0.4)
    d = math.hypot(x - 170, y - 88)
    if d < 16:
        return (255, 240, 190)
    glow = max(0.0, 1 - (d - 16) / 60)
    return mix(c, (255, 220, 160), glow * glow * 0.8)


def land(x, y):
    far = ridge(x, 96, 14, 0.045, 0.11, 0.7)
    near = ridge(x, 112, 10, 0.03, 0.085, 2.1)
    if y >= near:
        return mix((70, 105, 80), (45, 75, 60), (y - near) / 20)
    if y >= far:
        return mix((110, 125, 160), (90, 110, 140), (y - far) / 20)
    return None


def pixel(x, y):
    if y < HORIZON:
        c = land(x, y)
        return c if c is not None else sky(x, y)
    # The lake mirrors the scene above the horizon, darker and rippled.
    my = 2 * HORIZON - y - 1
    ripple = int(2 * math.sin(y * 0.9 + x * 0.05))
    mx = min(W - 1, max(0, x + ripple))
    c = land(mx, my) if my >= 0 else None
    if c is None:
        c = sky(mx, max(0, my))
    return mix(c, (30, 50, 90), 0.25 + 0.5 * (y - HORIZON) / (H - HORIZON))


def main(path):
    row_len = (W * 3 + 3) // 4 * 4
    image = bytearray()
    for y in range(H - 1, -1, -1):  # BMP rows run bottom-up
        row = bytearray()
        for x in range(W):
            r, g, b = (int(round(v)) for v in pixel(x, y))
            row += bytes((b, g, r))
        row += bytes(row_len - len(row))
        image += row
    header = struct.pack('<2sIHHI', b'BM', 54 + len(image), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 24, 0, len(image), 3780, 3780, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + image)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'perview.bmp')
