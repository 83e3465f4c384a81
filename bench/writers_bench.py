#!/usr/bin/python3
"""Pillow's side of bench_writers: encodes a raw page with Pillow's PNG,
TIFF and JPEG writers at the settings asked for, times each (best of N
runs of im.save into memory), decodes its own output and compares it with
the page (JPEG: PSNR), and prints one line per encoding:
  "FORMAT SETTING SECONDS BYTES CHECK"

usage: writers_bench.py RAW MODE WIDTH HEIGHT RUNS
"""
import io
import math
import sys
import time

from PIL import Image


def main():
    raw, mode, w, h, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    data = open(raw, 'rb').read()
    im = Image.frombytes(mode, (w, h), data)
    jobs = [('png', 'default', dict(format='PNG')),
            ('png', 'level9', dict(format='PNG', compress_level=9)),
            ('png', 'level1', dict(format='PNG', compress_level=1)),
            ('tiff', 'default', dict(format='TIFF', compression='tiff_adobe_deflate'))]
    if mode == '1':
        jobs.append(('tiff', 'g4', dict(format='TIFF', compression='group4')))
    else:
        jobs.append(('jpeg', 'q90', dict(format='JPEG', quality=90, subsampling=0)))
    for fmt, setting, kw in jobs:
        best, out = None, None
        for _ in range(runs):
            buf = io.BytesIO()
            t0 = time.perf_counter()
            im.save(buf, **kw)
            t = time.perf_counter() - t0
            best = t if best is None else min(best, t)
            out = buf.getvalue()
        back = Image.open(io.BytesIO(out))
        back.load()
        got = back.tobytes()
        if fmt == 'jpeg':
            se = sum((a - b) * (a - b) for a, b in zip(got[::97], data[::97]))
            n = len(data[::97])
            check = 'PSNR %.1f dB' % (10 * math.log10(255 * 255 * n / max(se, 1)))
        else:
            check = 'identical' if got == data else 'DIFFERENT'
        print(fmt, setting, '%.6f' % best, len(out), check.replace(' ', '_'))


main()
