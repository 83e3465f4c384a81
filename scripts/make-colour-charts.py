#!/usr/bin/env python3
"""Writes the two colour charts of the simulator and their references
(data/charts): a calibration chart of 192 patches that `scankit calibrate
--colour` characterises a scanner from, and a 24-patch test chart that
judges the result (never the same chart). Each chart is an sRGB bitmap of
1 mm pixels (1000 pixels per metre) with a 5 mm black frame around a mid
gray field, and a CGATS reference whose RGB values are the chart's own
document values and whose PATCH_ fields give each patch's rectangle in mm
from the frame's outer top-left corner.

Usage: scripts/make-colour-charts.py [DIRECTORY]   (default data/charts)
"""
import os
import struct
import sys

FRAME = 5
FIELD = 128  # the gray between the patches


def write_bmp(path, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - width * 3)
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 1000, 1000, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def chart(name, title, width, height, patches):
    """patches: list of (id, (r, g, b), left, top, size) in mm."""
    grid = {}
    for pid, rgb, left, top, size in patches:
        for y in range(top, top + size):
            for x in range(left, left + size):
                grid[(x, y)] = rgb

    def pixel(x, y):
        if x < FRAME or y < FRAME or x >= width - FRAME or y >= height - FRAME:
            return (0, 0, 0)
        return grid.get((x, y), (FIELD, FIELD, FIELD))

    write_bmp(name + ".bmp", width, height, pixel)
    with open(name + ".cgats", "w") as f:
        f.write("CGATS.17\n")
        f.write('ORIGINATOR "scankit scripts/make-colour-charts.py"\n')
        f.write('DESCRIPTOR "%s"\n' % title)
        f.write("# The chart's outline (its black frame) and each patch's\n")
        f.write("# rectangle, mm from the outline's top-left corner.\n")
        f.write("CHART_WIDTH %d\nCHART_HEIGHT %d\n" % (width, height))
        f.write("NUMBER_OF_FIELDS 8\nBEGIN_DATA_FORMAT\n")
        f.write("SAMPLE_ID RGB_R RGB_G RGB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT\n")
        f.write("END_DATA_FORMAT\nNUMBER_OF_SETS %d\nBEGIN_DATA\n" % len(patches))
        for pid, (r, g, b), left, top, size in patches:
            f.write("%s %d %d %d %d %d %d %d\n" % (pid, r, g, b, left, top, size, size))
        f.write("END_DATA\n")


def calibration_colours():
    levels = [12, 64, 128, 192, 244]
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += [(v, v, v) for v in (round(10 + i * 240 / 23) for i in range(24))]
    seed = 20270103
    while len(colours) < 192:  # a fixed pseudo-random spread of the rest
        seed = (seed * 1103515245 + 12345) % 2**31
        r = 10 + seed % 236
        seed = (seed * 1103515245 + 12345) % 2**31
        g = 10 + seed % 236
        seed = (seed * 1103515245 + 12345) % 2**31
        b = 10 + seed % 236
        colours.append((r, g, b))
    return colours


TEST_COLOURS = [
    (243, 243, 243), (200, 200, 200), (160, 160, 160), (122, 122, 122), (85, 85, 85),
    (52, 52, 52),
    (120, 86, 64), (205, 160, 135), (90, 125, 170), (80, 115, 60), (140, 130, 185),
    (95, 190, 175),
    (220, 120, 40), (70, 90, 160), (190, 80, 95), (90, 55, 110), (165, 190, 70),
    (230, 165, 50),
    (40, 60, 140), (70, 150, 75), (175, 50, 55), (235, 200, 40), (185, 85, 150),
    (30, 135, 165),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "data", "charts")
    os.makedirs(out, exist_ok=True)
    rows = "ABCDEFGHIJKLMNOP"
    cal = []
    for i, rgb in enumerate(calibration_colours()):
        row, col = divmod(i, 12)
        cal.append(("%s%d" % (rows[row], col + 1), rgb, 7 + 15 * col, 7 + 15 * row, 12))
    chart(os.path.join(out, "colour-calibration"), "calibration chart, 192 patches", 190, 250,
          cal)
    test = []
    for i, rgb in enumerate(TEST_COLOURS):
        row, col = divmod(i, 6)
        test.append(("%s%d" % (rows[row], col + 1), rgb, 8 + 30 * col, 8 + 30 * row, 25))
    chart(os.path.join(out, "colour-test"), "test chart, 24 patches", 190, 130, test)


main()
