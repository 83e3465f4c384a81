#!/usr/bin/python3
"""Tells what an image file says about its colours, read by readers that
are not scankit's writers: Pillow for PNG, TIFF and JPEG, and for PDF the
profile stream of the first image's /ICCBased colour space.

usage: colour_tag.py FILE  -> prints one line:
  "srgb"                       a PNG sRGB chunk (and no profile)
  "icc SPACE R,G,B"            an ICC profile of colour space SPACE (RGB or
                               GRAY), and what a sample of 100 in every
                               channel is in sRGB through it (lcms, in Pillow)
  "none"                       neither
"""
import io
import re
import sys

from PIL import Image, ImageCms


def pdf_profile(data):
    m = re.search(rb'/ColorSpace\s*\[\s*/ICCBased\s+(\d+)\s+0\s+R\s*\]', data)
    if not m:
        return None
    obj = re.search(rb'(?<![0-9])' + m.group(1) + rb'\s+0\s+obj\s*<<(.*?)>>\s*stream\r?\n', data,
                    re.S)
    length = int(re.search(rb'/Length\s+(\d+)', obj.group(1)).group(1))
    return data[obj.end():obj.end() + length]


def through(icc):
    prof = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    space = prof.profile.xcolor_space.strip()
    mode = 'L' if space == 'GRAY' else 'RGB'
    im = Image.new(mode, (1, 1), 100 if mode == 'L' else (100, 100, 100))
    out = ImageCms.profileToProfile(im, prof, ImageCms.createProfile('sRGB'), outputMode='RGB')
    return 'icc %s %d,%d,%d' % ((space,) + out.getpixel((0, 0)))


def main():
    path = sys.argv[1]
    data = open(path, 'rb').read()
    if data.startswith(b'%PDF'):
        icc = pdf_profile(data)
        print(through(icc) if icc else 'none')
        return
    im = Image.open(path)
    icc = im.info.get('icc_profile')
    if icc:
        print(through(icc))
    elif 'srgb' in im.info:
        print('srgb')
    else:
        print('none')


main()
