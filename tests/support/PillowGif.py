"""Pillow as an independent maker and reader of animated GIFs for the tests.

  PillowGif.py mixed OUT.gif       a GIF whose frames use every disposal method,
                                   transparency, partial frames and their own palettes
  PillowGif.py many OUT.gif        two frames of 256 colours each, the second over part
                                   of the first: together they show more than 256
  PillowGif.py frames IN.gif OUT [RRGGBB]
                                   the frames Pillow shows, each laid over the GIF's
                                   background colour (or RRGGBB), as 8-bit RGB one after
                                   another; prints the frame count, size, loop and durations
"""
import sys

from PIL import Image, ImageSequence

W, H = 48, 32


def palette(seed):
    # 16 colours of the frame's own; entry 0, the transparent one, is the same in all.
    colours = [0, 0, 0]
    for i in range(1, 16):
        colours += [(i * 16 + seed * 37) % 256, (255 - i * 13 + seed * 11) % 256, (i * 29 + seed * 5) % 256]
    return colours


def frame(seed, box, holes):
    """A frame drawn in colours 1-15 inside `box`, index 0 (transparent) elsewhere
    and on every `holes`-th pixel inside it."""
    im = Image.new("P", (W, H), 0)
    im.putpalette(palette(seed))
    x0, y0, x1, y1 = box
    for y in range(y0, y1):
        for x in range(x0, x1):
            v = 1 + (x + 2 * y + seed) % 15
            if holes and (x + y) % holes == 0:
                v = 0
            im.putpixel((x, y), v)
    return im


def mixed(out):
    frames = [
        frame(0, (0, 0, W, H), 7),        # the whole screen, with holes onto the background
        frame(0, (4, 4, 30, 20), 0),      # the same palette, part of the screen
        frame(1, (10, 8, 40, 28), 5),     # its own palette
        frame(1, (20, 2, 46, 16), 0),
        frame(2, (6, 18, 30, 32), 3),     # its own palette again
        frame(2, (8, 6, 40, 30), 0),
        frame(0, (30, 20, 46, 30), 4),
    ]
    frames[0].save(out, save_all=True, append_images=frames[1:], loop=0, transparency=0, interlace=True,
                   disposal=[0, 1, 2, 3, 1, 2, 3], duration=[100, 50, 50, 200, 50, 60, 50], optimize=False)


def many(out):
    # Entry 0, the transparent one, is only used where the second frame leaves the first.
    first = Image.new("P", (32, 32))
    first.putpalette([0, 0, 0] + [c for i in range(1, 256) for c in (i, 255 - i, (i * 3) % 256)])
    first.putdata([1 + (x + 32 * y) % 255 for y in range(32) for x in range(32)])
    second = Image.new("P", (32, 32))
    second.putpalette([0, 0, 0] + [c for i in range(1, 256) for c in ((i * 5) % 256, i, 128)])
    second.putdata([1 + ((x - 8) + 16 * (y - 8)) % 255 if 8 <= x < 24 and 8 <= y < 24 else 0
                    for y in range(32) for x in range(32)])
    first.save(out, save_all=True, append_images=[second], loop=0, transparency=0, duration=[80, 80],
               optimize=False)


def background(path):
    data = open(path, "rb").read()
    flags, index = data[10], data[11]
    if flags & 0x80 and index < 2 << (flags & 7):
        return tuple(data[13 + index * 3:16 + index * 3])
    return (0, 0, 0)


def frames(path, out, colour=None):
    im = Image.open(path)
    under_colour = tuple(bytes.fromhex(colour)) if colour else background(path)
    under = Image.new("RGBA", im.size, under_colour + (255,))
    durations = []
    with open(out, "wb") as f:
        for shown in ImageSequence.Iterator(im):
            durations.append(shown.info.get("duration", 0))
            f.write(Image.alpha_composite(under, shown.convert("RGBA")).convert("RGB").tobytes())
    print(len(durations), im.size[0], im.size[1], im.info.get("loop", -1), *durations)


if __name__ == "__main__":
    {"mixed": mixed, "many": many, "frames": frames}[sys.argv[1]](*sys.argv[2:])
