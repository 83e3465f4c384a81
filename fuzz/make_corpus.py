#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is a small valid file of a kind the target reads, so that a short
fuzzing run starts past the header checks. Run it again after changing a
format; the files are checked in.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def bmp(bits, width, height, pixels=None, palette=None, info_size=40, top_down=False, ppm=11811):
    """An uncompressed bitmap file; rows bottom-up unless top_down."""
    stride = ((width * bits + 31) // 32) * 4
    if pixels is None:
        pixels = bytes((i * 37 + 11) & 0xFF for i in range(stride * height))
    palette = palette or b""
    colours = len(palette) // 4
    info = struct.pack("<IiiHHIIiiII", info_size, width, -height if top_down else height, 1, bits,
                       0, stride * height, ppm, ppm, colours, 0)
    info += b"\0" * (info_size - 40)
    off = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", off + len(pixels), 0, 0, off)
    return head + info + palette + pixels


def grays(n):
    step = 255 // max(1, n - 1)
    return b"".join(bytes((i * step, i * step, i * step, 0)) for i in range(n))


def utf16(text, bom=True, little=True):
    data = text.encode("utf-16-le" if little else "utf-16-be")
    if bom:
        data = (b"\xff\xfe" if little else b"\xfe\xff") + data
    return data


INI = """; settings of a test model
[Scanner Info]
Crystal_Frequency=48000000
Optical_Resolution=600
Image_Pixel_Width=5100
Scanner_Length=11.7

[Scanner Caps]
WarmUpTime=-2
PreviewDPI=50
Name = "quoted text"
semi=value ; kept
"""

REGISTRY = """REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Velmora\\M40\\Calibration]
"Red_Gain"=dword:0000001e
"Model"="M40C"
@="default"

[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Velmora\\M40\\Calibration\\Sub]
"Blob"=hex:01,02,03
"Path"="C:\\\\dir\\\\file"
"""

DEVICES = """REGEDIT4

[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\0000]
"Vendor"="Orvane"
"Description"="Orvane Velmora M40C"
"PortName"="sim:ideal"
"Driver"="libscandev.so"
"UsdClass"="{5A7C1E3B-9D24-4F61-8B0E-3C2D7A19F6E4}"

[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\0000\\DeviceData]
"EventMask1"="1"
"EventMask2"="0"
"DebounceTime"="1000"
"Polling"="1"
"RemoteWakeup"="0"
"SleepTime"="900000"

[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\0001]
"PortName"="/dev/null"
"UsdClass"="{not-a-guid}"
"""


def sane_call(option, action, flags, value):
    """One sane_control_option record: option, action, flags, then the value
    (a 32-bit word, or a text padded to the option's size)."""
    if isinstance(value, int):
        value = struct.pack("<i", value)
    return bytes((option & 0xFF, action, flags)) + value


def sane_text(text, size):
    return text.encode().ljust(size, b"\0")


def fixed(mm):
    return int(mm * 65536)


LAB_REFERENCE = """IT8.7/2
ORIGINATOR "seed"
CHART_WIDTH 60
CHART_HEIGHT 40
NUMBER_OF_FIELDS 8
BEGIN_DATA_FORMAT
SAMPLE_ID LAB_L LAB_A LAB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT
END_DATA_FORMAT
NUMBER_OF_SETS 2
BEGIN_DATA
"A1" 95.2 -0.5 2.1 5 5 20 20
A2 20.1 30.5 -40 30 5 "20" 20
END_DATA
"""

XYZ_REFERENCE = """CGATS.17
CHART_WIDTH 30
CHART_HEIGHT 30
BEGIN_DATA_FORMAT
SAMPLE_ID XYZ_X XYZ_Y XYZ_Z PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT
END_DATA_FORMAT
BEGIN_DATA
W 96.4 100 82.5 0 0 10 10  # white
END_DATA
"""


def seeds():
    identity = bytes(range(256))
    inverted = bytes(255 - i for i in range(256))
    gamma = ";Gamma Data (idx, red, green, blue)\n" + "".join(
        f"{i}\t{i // 2}\t{i // 3}\t{i}\n" for i in range(0, 256, 17)) + "255\t255\t255\t255\n"
    return {
        "bitmap": {
            "1bit.bmp": bmp(1, 13, 4, palette=grays(2)),
            "4bit.bmp": bmp(4, 5, 3, palette=grays(16)),
            "8bit.bmp": bmp(8, 7, 3, palette=grays(16)),
            "16bit.bmp": bmp(16, 5, 3),
            "24bit.bmp": bmp(24, 5, 4),
            "24bit-v5.bmp": bmp(24, 4, 2, info_size=124),
            "32bit.bmp": bmp(32, 3, 3),
        },
        "calibfiles": {
            "pixel-reference": b"\0" + bmp(24, 16, 2),
            "colour-tables": b"\1" + identity * 3 + b"\0",
            "colour-matrix": b"\1" + identity + inverted + identity + b"\1" +
                             struct.pack("<9d", 1, 0, 0, 0, 1, 0, 0, 0, 1),
            "point-table": b"\2" + b"3\n64 60 62 66\n128 125 127 130\n255 250 252 254\n",
        },
        "gamma": {
            "gamma.gam": gamma.encode(),
            "crlf.gam": gamma.replace("\n", "\r\n").encode(),
            "line": b"  12 34 56 78",
        },
        "profile": {
            "model.ini": INI.encode(),
            "crlf.ini": INI.replace("\n", "\r\n").encode(),
            "utf16.ini": utf16(INI.replace("\n", "\r\n")),
            "utf8-bom.ini": b"\xef\xbb\xbf" + INI.encode(),
        },
        "registry": {
            "regedit4.reg": REGISTRY.encode(),
            "utf16.reg": utf16(REGISTRY.replace("REGEDIT4", "Windows Registry Editor Version 5.00")
                               .replace("\n", "\r\n")),
            "utf16be.reg": utf16(REGISTRY.replace("\n", "\r\n"), bom=False, little=False),
        },
        "tonefile": {
            "identity.tone": identity,
            "inverted.tone": inverted,
            "short.tone": identity[:40],
        },
        "simscenario": {
            "lm9832.txt": b"base=ideal-lm9832\nmodel_id=7\nvendor=Orvane\ndescription=Orvane Velmora M50C\n",
            "faults.txt": b"# a failing scanner\nchip=lm9831\nseed=7\nnoise=3.5\nwarmup_ms=500\n"
                          b"fail_after_bytes=4096\nshort_transfer=1\nnever_home=0\n",
            "document.txt": b"base=ideal\ndocument=chart\ndoc_offset_x=0.25\ndoc_offset_y=-0.5\n"
                            b"line_separation=-8\nhome_sensor=2\ncrystal=48000000\nwrong_chip_type=2\n",
        },
        "simdocument": {
            "bottom-up.bmp": bmp(24, 6, 4, ppm=23622),
            "top-down.bmp": bmp(24, 3, 2, top_down=True),
        },
        "utf16": {
            "ascii": b"LM9831 USB Scanner",
            "latin": "Gr\u00fc\u00dfe, Velmora \u20ac 5".encode(),
            "astral": "scan \U0001F5A8 \u4e2d\u6587".encode(),
            "wide": utf16("sim0 \u00e9\U0001F5A8", bom=False),
        },
        "rgbcorrect": {
            "identity.dat": rgb_correct(lambda t, i: str(i),
                                        ["0.00390625", 0, 0, 0, "0.00390625", 0, 0, 0, "0.00390625"]),
            "matrix.dat": rgb_correct(lambda t, i: "%.3f" % (i * 0.97 + t),
                                      ["0.0042", "-0.0002", "0.0001", "0", "0.0039", "-0.0001",
                                       "0.00005", "0", "0.004"]),
            "short.dat": rgb_correct(lambda t, i: str(i), [0] * 9)[:3000],
            "nan.dat": rgb_correct(lambda t, i: "nan" if (t, i) == (1, 7) else str(i), [0] * 9),
        },
        "colourref": {
            "rgb.cgats": open(os.path.join(HERE, "..", "data", "charts", "colour-test.cgats"),
                              "rb").read(),
            "lab.cgats": LAB_REFERENCE.encode(),
            "xyz.cgats": XYZ_REFERENCE.encode(),
        },
        "scandesc": {
            "rgb300.bin": scan_desc(0, 300, (0.5, 0.5, 0.9, 0.8)),
            "rgb_sharp_tone_dark.bin": scan_desc(0, 200, (0.5, 0.5, 1.0, 0.9), filt=3, tone=1,
                                                 dark=1, rgboff=0),
            "gray_descreen.bin": scan_desc(1, 150, (0.2, 0.2, 0.7, 0.6), filt=5, order=1),
            "lineart601.bin": scan_desc(2, 601, (0.1, 0.1, 0.4, 0.3), invert=1),
            "halftone_user.bin": scan_desc(3, 300, (0.3, 0.3, 0.8, 0.7), pattern=12, filt=2),
        },
        "saneoptions": {
            # Option numbers: 2 mode, 3 depth, 4 resolution, 7/9 tl-x/br-x,
            # 12 brightness, 17 threshold, 19 halftone-pattern, 23 scan
            # button, 29 lamp-off-time. Actions 0 get, 1 set, 2 auto.
            "lineart": b"\0" + sane_call(2, 1, 1, sane_text("Lineart", 9))
            + sane_call(17, 1, 1, 300) + sane_call(17, 0, 1, 0),
            "depth16": b"\1" + sane_call(3, 1, 1, 16) + sane_call(12, 1, 1, 50)
            + sane_call(3, 1, 1, 8) + sane_call(12, 1, 1, 50),
            "area": b"\0" + sane_call(7, 1, 1, fixed(-5)) + sane_call(9, 1, 1, fixed(5000))
            + sane_call(4, 1, 1, 333) + sane_call(4, 2, 1, 0),
            "halftone": b"\0" + sane_call(2, 1, 1, sane_text("Halftone", 9))
            + sane_call(19, 1, 1, sane_text("Diamond", 13)),
            "buttons": b"\xd0" + sane_call(23, 0, 1, 0) + sane_call(24, 0, 5, 0)
            + sane_call(29, 1, 1, 5) + sane_call(29, 1, 3, 30),
        },
        "cliargs": {
            "colour-area": b"\0".join([b"--mode", b"color", b"--resolution", b"300", b"-l", b"10", b"-t",
                                       b"20.5", b"-x", b"100", b"-y", b"50", b"-o", b"out.png"]),
            "gray-tone": b"\0".join([b"--mode=gray", b"--depth", b"16", b"--brightness",
                                     b"10,0,0,0", b"--gamma=5", b"-o", b"a.tiff"]),
            "lineart-batch": b"\0".join([b"--mode", b"lineart", b"--threshold", b"100", b"--batch",
                                         b"--batch-count", b"3", b"-o", b"page%d.pnm"]),
            "bad-number": b"\0".join([b"--resolution", b"3e9", b"-l", b"nan", b"--format", b"jpeg",
                                      b"-o", b"x.png"]),
        },
        "clidispatch": {
            "help": b"--help",
            "version": b"--version",
            "command-help": b"\0".join([b"scan", b"--help"]),
            "list-simulated": b"\0".join([b"--simulate", b"list"]),
            "info": b"info",
            "info-lm9832": b"\0".join([b"info", b"--simulate=lm9832"]),
            "tiny-scan": b"\0".join([b"scan", b"--resolution", b"75", b"-x", b"3", b"-y", b"3", b"--mode",
                                      b"gray", b"-o", b"tiny.png"]),
            "batch": b"\0".join([b"scan", b"--batch=page%d.pdf", b"--batch-count", b"2",
                                  b"--source", b"adf"]),
            "preview": b"\0".join([b"preview", b"-o", b"p.png"]),
            "calibrate": b"\0".join([b"calibrate", b"--source", b"slidekit"]),
            "measure": b"\0".join([b"measure", b"noise", b"-o", b"n.bmp"]),
            "buttons": b"\0".join([b"buttons", b"--count", b"1", b"--timeout", b"2"]),
            "unknown-command": b"frobnicate",
            "no-such-device": b"\0".join([b"-d", b"nosuch", b"info"]),
            "stray-argument": b"\0".join([b"list", b"extra"]),
            "no-such-option": b"\0".join([b"scan", b"--bogus", b"-o", b"x.png"]),
            "all-options": b"\0".join([b"--simulate=lm9832", b"-A"]),
            "formatted-list": b"\0".join([b"-f", b"%d %v %m %t %i %p%n%%"]),
            "json": b"\0".join([b"list", b"--json", b"info", b"--json"]),
            "tiny-test-scan": b"\0".join([b"scan", b"-T", b"--resolution", b"75", b"-x", b"3", b"-y",
                                           b"3"]),
            "dont-scan": b"\0".join([b"scan", b"-n", b"--batch=doc.pdf", b"--batch-count", b"2"]),
            "numbered-batch": b"\0".join([b"scan", b"--batch=p%03d.png", b"--batch-start", b"7",
                                           b"--batch-increment", b"-3", b"--batch-count", b"4"]),
            "simulate-word": b"\0".join([b"--simulate", b"help", b"scan", b"-o", b"x.png"]),
        },
        "transport": {
            "register-reads": bytes([3]) + transport_call(1, 0x02, 1) + transport_call(2, 0x07, 1)
            + transport_call(4, 0x38, 16) + transport_answer(1, b"\x41")
            + transport_answer(1, b"\x55") + transport_answer(1, bytes(range(16))),
            "short-answers": bytes([1]) + transport_call(0, 0x00, 100)
            + transport_answer(1, bytes(40)) + transport_answer(2, bytes(range(60))),
            "empty-and-failed": bytes([2]) + transport_call(0, 0x00, 10) + transport_call(1, 0x02, 1)
            + transport_answer(1, b"") + transport_answer(0, b"\x41"),
            "over-long-claim": bytes([1]) + transport_call(3, 0x00, 8)
            + transport_answer(5, bytes(range(8))),
            "two-chunks": bytes([1]) + transport_call(4, 0xF0, 70000)
            + transport_answer(1, bytes(i % 251 for i in range(65535)))
            + transport_answer(1, bytes(i % 13 for i in range(70000 - 65535))),
        },
        "stidevices": {
            "devices.reg": DEVICES.encode(),
            "guid": b"{5A7C1E3B-9D24-4F61-8B0E-3C2D7A19F6E4}",
        },
    }


def transport_call(op, reg, count):
    """One read call of the transport target: operation, register, 3-byte count."""
    return bytes([op, reg]) + count.to_bytes(3, "big")


def transport_answer(control, data):
    """One answer of the fake device: control byte, 2-byte length, the data."""
    return bytes([control]) + len(data).to_bytes(2, "big") + data


def rgb_correct(tables, coefs):
    """An RGB correction file: 768 table entries, then nine coefficients."""
    lines = ["T%d_%d %s" % (t, i, tables(t, i)) for t in range(3) for i in range(256)]
    lines += ["c%d %s" % (k, c) for k, c in enumerate(coefs)]
    return ("\n".join(lines) + "\n").encode()


def scan_desc(itype, dpi, area, filt=0, pattern=0, tone=0, invert=0, dark=0, order=0, rgboff=1,
              blocks=b"\x10\x07\x30"):
    """A 141-byte scan description, then the block sizes the target asks for."""
    left, top, right, bottom = area
    req = struct.pack("<iiifhh4Hhh", 1, 1, 1, 0.0, itype, dpi, 10, 130, 140, 100, 0, 2)
    req += struct.pack("<BH", 128, 0) + struct.pack("<ffff", left, top, right, bottom)
    own = struct.pack("<iiiiii", 1, 0, rgboff, invert, 0, tone)
    own += struct.pack("<20h", *([10] * 4 + [5] * 4 + [0] * 4 + [3] * 4 + [0] * 4))
    own += struct.pack("<hhhI", filt, pattern, 0, 0) + struct.pack("<iiii", dark, 0, 0, order)
    assert len(req) == 51 and len(req + own) == 141
    return req + own + blocks


def main():
    for target, files in seeds().items():
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
