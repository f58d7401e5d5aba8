"""What the end-to-end groups share: the run's paths (set by e2e.py), the
check that counts and collects failures, the tool and the peers, pixels and
the source images."""

import argparse
import glob
import json
import math
import os
import pty
import random
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile


try:
    from PIL import Image
except ImportError:  # --list needs no peer; the groups report it missing
    Image = None


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tga_reference  # noqa: E402
from tga_writer import *  # noqa: E402,F401,F403


TOOL = SAMPLES = WORK = None
RUNNER = []  # what runs the tool: nothing, or Wine for the Windows tool


failures = []


checks = 0


def check(ok, case, have=None, want=None):
    global checks
    checks += 1
    if not ok:
        failures.append(f"{case}: have {have!r}, want {want!r}")
    return ok


def run_program(program, *args, stdin=None, cwd=None, text=True):
    """A run of program (under RUNNER) with its output kept as text, or as
    bytes untranslated."""
    if not RUNNER:
        return subprocess.run([program, *args], capture_output=True, text=text, timeout=120, stdin=stdin, cwd=cwd)
    # The helper processes that Wine starts with its first program inherit
    # that program's standard streams and hold a pipe open for seconds after
    # it ends: files take the output instead.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = subprocess.run([*RUNNER, program, *args], stdout=out, stderr=err, timeout=120, cwd=cwd,
                           stdin=subprocess.DEVNULL if stdin is None else stdin)
        out.seek(0)
        err.seek(0)
        o, e = out.read(), err.read()
    if text:
        o, e = (b.decode("utf-8", "replace").replace("\r\n", "\n") for b in (o, e))
    return subprocess.CompletedProcess(r.args, r.returncode, o, e)


def tool(*args, stdin=None, cwd=None):
    return run_program(TOOL, *args, stdin=stdin, cwd=cwd)


def tool_bytes(*args, cwd=None):
    """The tool's run with its standard output as bytes, untranslated."""
    return run_program(TOOL, *args, cwd=cwd, text=False)


def convert(*args):
    subprocess.run(["convert", *args], check=True, capture_output=True, timeout=60)


def work(*parts):
    path = os.path.join(WORK, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def fresh_folder(*parts):
    path = os.path.join(WORK, *parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def pixels(path_or_image):
    im = path_or_image if isinstance(path_or_image, Image.Image) else Image.open(path_or_image)
    return im.size, list(im.convert("RGBA").getdata())


# How two pixels are compared, by what the file kept of them.
RULES = {
    "exact": lambda p: p,
    "rgb": lambda p: p[:3],
    "five": lambda p: tuple(v >> 3 for v in p[:3]),
    "five-alpha": lambda p: tuple(v >> 3 for v in p[:3]) + (p[3] >= 128,),
}


def same_pixels(case, have, want, rule):
    (hs, hp), (ws, wp) = have, want
    if not check(hs == ws, case + " size", hs, ws):
        return False
    key = RULES[rule]
    for i, (a, b) in enumerate(zip(hp, wp)):
        if key(a) != key(b):
            x, y = i % ws[0], i // ws[0]
            return check(False, f"{case} pixel ({x}, {y}) by rule {rule}", a, b)
    return check(True, case)


def psnr(have, want):
    se = sum((x - y) ** 2 for p, q in zip(have[1], want[1]) for x, y in zip(p[:3], q[:3]))
    return float("inf") if se == 0 else 10 * math.log10(255 * 255 * 3 * len(have[1]) / se)


def header_of(path):
    with open(path, "rb") as f:
        return f.read(18)


def header_bytes(path, n):
    with open(path, "rb") as f:
        return f.read(n)


def png_channels(path):
    """What a PNG's pixels carry, as Pillow names a mode: a palette counts
    as the colour it stands for, with alpha where it has a transparency
    chunk."""
    im = Image.open(path)
    if im.mode == "P":
        return "RGBA" if "transparency" in im.info else "RGB"
    return im.mode


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".partial-" in n]


# ---- Source images, made here so that every run sees the same pixels ------

def rich_picture(w, h, alpha):
    """Gradients, flat areas and noise: far more than 256 colours."""
    rnd = random.Random(w * 1000 + h)
    im = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            if y < h // 4:
                p = (200, 40, 40, 255)
            elif x < w // 3:
                p = (x * 255 // w, y * 255 // h, 128, 255)
            else:
                p = (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256),
                     rnd.choice((0, 90, 127, 128, 200, 255)) if alpha else 255)
            im.putpixel((x, y), p)
    return im if alpha else im.convert("RGB")


def few_colours(w, h):
    """At most 48 colours, with alpha from transparent to opaque."""
    im = Image.new("RGBA", (w, h))
    alphas = (0, 64, 127, 128, 200, 255)
    for y in range(h):
        for x in range(w):
            k = (x // 3 + y // 2 * 5) % 48
            im.putpixel((x, y), (k * 5, 255 - k * 3, (k * 37) % 256, alphas[k % 6]))
    return im


def sources():
    folder = os.path.join(WORK, "sources")
    os.makedirs(folder, exist_ok=True)
    made = {
        "rich-rgba": rich_picture(37, 23, True),
        "rich-rgb": rich_picture(41, 19, False),
        "few-rgba": few_colours(33, 21),
        "grey": rich_picture(29, 17, False).convert("L"),
        "grey-alpha": few_colours(27, 15).convert("LA"),
    }
    paths = {}
    for name, im in made.items():
        paths[name] = os.path.join(folder, name + ".png")
        im.save(paths[name])
    return paths


def sample_paths():
    paths = sorted(glob.glob(os.path.join(SAMPLES, "*.tga")))
    check(len(paths) > 0, "samples found", len(paths), "at least one")
    return paths


def reference_pixels(ref):
    rows = ref.image_rows()
    return (ref.width, ref.height), [p for row in rows for p in (row or [(0, 0, 0, 0)] * ref.width)]


def png_name(path, folder):
    return os.path.join(folder, os.path.splitext(os.path.basename(path))[0] + ".png")


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    w, h, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    body = data[end:]
    out = []
    for i in range(w * h):
        s = body[i * depth:(i + 1) * depth]
        if depth == 1:
            out.append((s[0], s[0], s[0], 255))
        elif depth == 2:
            out.append((s[0], s[0], s[0], s[1]))
        elif depth == 3:
            out.append((s[0], s[1], s[2], 255))
        else:
            out.append(tuple(s))
    return ((w, h), out), fields["TUPLTYPE"]
