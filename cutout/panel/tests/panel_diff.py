"""Compares three window grabs of the panel desktop test: before an edit, after it and after one
undo. Prints the box where the edit changed the picture and where the undo left it different
from before; fails unless the edit changed the canvas and the undo brought every pixel outside
`ignore` (the undo and redo buttons, which follow the stacks) back.

usage: panel_diff.py BEFORE EDITED UNDONE CANVAS_BOX IGNORE_BOX   (boxes as x0,y0,x1,y1)"""
import sys

from PIL import Image, ImageChops


def box(text):
    return tuple(int(v) for v in text.split(","))


def main():
    before, edited, undone = (Image.open(p).convert("RGB") for p in sys.argv[1:4])
    canvas, ignore = box(sys.argv[4]), box(sys.argv[5])
    changed = ImageChops.difference(before, edited).crop(canvas).getbbox()
    if changed is None:
        print("the edit did not change the canvas")
        return 1
    left = ImageChops.difference(before, undone)
    left.paste((0, 0, 0), ignore)
    rest = left.getbbox()
    if rest is not None:
        print(f"the undo left pixels changed in {rest}")
        return 1
    print(f"edit changed the canvas in {changed}; undo restored every pixel outside {ignore}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
