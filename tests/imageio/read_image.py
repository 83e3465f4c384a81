#!/usr/bin/python3
"""Reads an image file with readers that are not scankit's writers and
writes its pixels in the writers' input layout (top line first, RGB,
16-bit samples little-endian, 1-bit packed with 1 = white).

usage: read_image.py IMAGE RAW   -> prints "mode width height xdpi ydpi"

Pillow reads everything it holds at full depth. It narrows 16-bit colour
to 8 bits, so 16-bit colour PNG and PNM are decoded here from the file
format's definition (zlib and the PNG row filters; the PNM header).
"""
import struct
import sys
import zlib

from PIL import Image


def png16_rgb(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, dpi = 8, b'', (0, 0)
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, bits, ctype = struct.unpack('>IIBB', body[:10])
        elif kind == b'IDAT':
            idat += body
        elif kind == b'pHYs':
            x, y, unit = struct.unpack('>IIB', body)
            if unit == 1:
                dpi = (round(x * 0.0254), round(y * 0.0254))
        pos += 12 + n
    assert bits == 16 and ctype == 2
    raw, bpp, stride = zlib.decompress(idat), 6, w * 6
    out, prev = bytearray(), bytearray(stride)
    for r in range(h):
        f, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        for i in range(0, stride, 2):
            out += bytes((line[i + 1], line[i]))
    return 'RGB;16', w, h, dpi, bytes(out)


def pnm16_rgb(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    assert fields[0] == b'P6' and fields[3] == b'65535'
    w, h = int(fields[1]), int(fields[2])
    body = data[pos:pos + w * h * 6]
    out = bytearray()
    for i in range(0, len(body), 2):
        out += bytes((body[i + 1], body[i]))
    return 'RGB;16', w, h, (0, 0), bytes(out)


def pillow(path):
    im = Image.open(path)
    im.load()
    dpi = im.info.get('dpi', (0, 0))
    dpi = (round(float(dpi[0])), round(float(dpi[1])))
    if im.mode in ('1', 'L', 'RGB'):
        return im.mode, im.width, im.height, dpi, im.tobytes()
    if im.mode.startswith('I'):
        vals = list(im.getdata())
        return 'I;16', im.width, im.height, dpi, struct.pack('<%dH' % len(vals), *vals)
    raise SystemExit('unexpected mode ' + im.mode)


def main():
    path, raw = sys.argv[1], sys.argv[2]
    head = open(path, 'rb').read(32)
    if head.startswith(b'\x89PNG') and head[24] == 16 and head[25] == 2:
        r = png16_rgb(path)
    elif head.startswith(b'P6') and b'65535' in head:
        r = pnm16_rgb(path)
    else:
        r = pillow(path)
    mode, w, h, dpi, data = r
    open(raw, 'wb').write(data)
    print(mode, w, h, dpi[0], dpi[1])


main()
