#!/usr/bin/python3
"""Recomputes a flattened cut-out picture with Pillow and numpy and compares it with one the editor wrote.

usage: flatten_check.py SCENE.json FLATTENED.png

SCENE.json: {"canvas": [W, H],
             "background": {"kind": "transparent"} | {"kind": "color", "rgb": [r, g, b]} |
                           {"kind": "gradient", "start": [r, g, b], "end": [r, g, b], "angle": degrees},
             "pieces": [{"png": path, "x": x, "y": y, "scale": s, "opacity": o}, ...]}  (bottom first)
Colours are 0..255. Pieces are scaled with Pillow's bilinear filter and composited source-over in
premultiplied arithmetic. Prints the largest channel difference; exits 1 when it is above 2."""
import json
import math
import sys

import numpy as np
from PIL import Image


def premultiplied(image):
    rgba = np.asarray(image.convert("RGBA"), dtype=np.float64)
    rgba[..., :3] *= rgba[..., 3:4] / 255.0
    return rgba


def background(spec, width, height):
    out = np.zeros((height, width, 4))
    kind = spec["kind"]
    if kind == "color":
        out[...] = spec["rgb"] + [255]
    elif kind == "gradient":
        a = math.radians(spec["angle"])
        s, c = math.sin(a), math.cos(a)
        half = (abs(s) * width + abs(c) * height) / 2
        x0, y0 = width / 2 - s * half, height / 2 + c * half
        dx, dy = 2 * s * half, -2 * c * half
        ys, xs = np.mgrid[0:height, 0:width] + 0.5
        t = np.clip(((xs - x0) * dx + (ys - y0) * dy) / (dx * dx + dy * dy), 0, 1)[..., None]
        start, end = np.array(spec["start"] + [255.0]), np.array(spec["end"] + [255.0])
        out[...] = start * (1 - t) + end * t
    return out


def place(canvas, piece):
    image = Image.open(piece["png"]).convert("RGBA")
    scale = piece.get("scale", 1.0)
    width, height = round(image.width * scale), round(image.height * scale)
    if (width, height) != image.size:
        image = image.resize((width, height), Image.BILINEAR)
    layer = premultiplied(image) * piece.get("opacity", 1.0)
    x, y = round(piece["x"]), round(piece["y"])
    ch, cw = canvas.shape[:2]
    left, top = max(x, 0), max(y, 0)
    right, bottom = min(x + width, cw), min(y + height, ch)
    if right <= left or bottom <= top:
        return
    src = layer[top - y:bottom - y, left - x:right - x]
    dst = canvas[top:bottom, left:right]
    canvas[top:bottom, left:right] = src + dst * (1 - src[..., 3:4] / 255.0)


def main():
    scene = json.load(open(sys.argv[1]))
    width, height = scene["canvas"]
    expected = background(scene["background"], width, height)
    for piece in scene["pieces"]:
        place(expected, piece)
    actual = Image.open(sys.argv[2])
    if actual.size != (width, height):
        print(f"size {actual.size} instead of {(width, height)}")
        return 1
    difference = np.abs(premultiplied(actual) - expected).max()
    print(f"largest difference {difference:.2f}")
    return 0 if difference <= 2.0 + 1e-9 else 1


if __name__ == "__main__":
    sys.exit(main())
