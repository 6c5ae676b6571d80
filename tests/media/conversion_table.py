"""GIFs and APNGs made by ImageMagick, gifsicle, ffmpeg and Pillow, converted by flic.

  conversion_table.py FLIC [NAME...]

Builds every file of the table in a temporary folder (nothing is downloaded),
converts each to an FLC file over a background colour and checks:
  - every page equals the frame ffmpeg shows, laid over that colour (ffmpeg
    follows the GIF89a rules where Pillow and ImageMagick stray from them; the
    table says, for each file, whether Pillow and ImageMagick agree, and the
    check fails when they do otherwise);
  - Pillow reads the FLC file as ffmpeg does when the file has one palette;
  - the FLC file goes to GIF and to APNG and back pixel for pixel, each at no
    more than 1.10 times its bytes.
APNGs go through flic create as well. Still PNGs with transparency go through flic create and are checked against
ImageMagick's -background C -flatten (to 1 in 255, its rounding). Prints one line per file and
'N passed, N failed'.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageSequence

BACKGROUND = (0x33, 0x66, 0x99)
BACKGROUND_ARG = "#336699"
BYTE_BOUND = 1.10
W, H = 48, 32


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def im(*args):
    run("/usr/bin/convert", *args)


def ffmpeg(*args):
    run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args)


# ---- The files -------------------------------------------------------------------

LAVFI_CLIP = f"testsrc=size={W}x{H}:rate=8:duration=1"
LAVFI_ALPHA = (f"color=c=black@0.0:s={W}x{H}:r=8:d=1,format=rgba[bg];"
               f"testsrc=s=20x14:r=8:d=1,format=rgba,colorchannelmixer=aa=0.6[fg];"
               f"[bg][fg]overlay=x='t*30':y=8:format=auto")


def im_frames(out, *extra, dispose=None, transparent=False, page=None):
    """Four ImageMagick frames: a coloured box moving over a background."""
    args = []
    for i, colour in enumerate(["red", "green3", "blue", "orange"]):
        base = "xc:none" if transparent else "xc:white"
        args += ["(", "-size", f"{W}x{H}", base, "-fill", colour, "-draw",
                 f"rectangle {4 + i * 8},{4 + i * 3} {18 + i * 8},{16 + i * 3}", ")"]
    head = ["-delay", "12", "-loop", "0"]
    if dispose:
        head += ["-dispose", dispose]
    im(*head, *args, *extra, out)


def im_partial(out, dispose, transparent_fill="none"):
    """Frames smaller than the screen at offsets, disposed as asked."""
    im("-delay", "10", "-loop", "0", "-dispose", dispose,
       "(", "-size", f"{W}x{H}", "xc:yellow", ")",
       "(", "-size", "16x12", f"xc:{transparent_fill}", "-fill", "red", "-draw", "circle 8,6 8,1",
       "-repage", f"{W}x{H}+4+4", ")",
       "(", "-size", "20x10", "xc:blue", "-repage", f"{W}x{H}+20+16", ")",
       "(", "-size", "10x10", "xc:green", "-repage", f"{W}x{H}+30+2", ")",
       out)


def gifsicle(out, *args):
    run("gifsicle", *args, "-o", out)


def pillow_apng(out, mode, dispose, blend):
    frames = []
    for i in range(4):
        if mode == "P":
            im_ = Image.new("P", (W, H), 0)
            im_.putpalette([0, 0, 0, 255, 0, 0, 0, 200, 0, 0, 0, 255, 250, 250, 0] + [0] * 741)
            for y in range(4 + i * 3, 18 + i * 3):
                for x in range(4 + i * 7, 20 + i * 7):
                    im_.putpixel((x, y), 1 + (x + y + i) % 4)
        else:
            im_ = Image.new("RGBA", (W, H), (0, 0, 0, 0))
            for y in range(2 + i * 3, 20 + i * 3):
                for x in range(2 + i * 6, 22 + i * 6):
                    im_.putpixel((x, y), (x // 6 * 36, y // 6 * 50, 90 + 30 * i,
                                          255 if (x + y) % 3 else 110))
        frames.append(im_)
    extra = {"transparency": 0} if mode == "P" else {}
    frames[0].save(out, save_all=True, append_images=frames[1:], duration=[80, 80, 160, 80],
                   loop=0, disposal=dispose, blend=blend, default_image=False, **extra)


def pillow_apng_layers(out, cleared_over=False):
    """Partly transparent frames laid over one another: cells of a few colours at
    alphas from 1 to 254 (and 0 and 255), each frame over what the ones before
    left, one replacing its part and cleared to transparent after it shows (ffmpeg
    5.1 shows a frame that is cleared after it as if laid over transparency, where
    the APNG rules and Pillow lay it over what is there), another replacing its
    part. `cleared_over`: the frame cleared after it is laid over the others too."""
    alphas = [255, 254, 200, 128, 127, 64, 20, 2, 1, 0, 180, 90, 33]
    colours = [(200, 30, 40), (20, 180, 60), (40, 70, 220), (230, 210, 20), (120, 0, 160)]
    # Each frame: the cells it covers (column, row of 8 x 8 cells), a step through
    # the colours and alphas, how it is drawn and what becomes of it.
    frames = [(lambda c, r: True, 0, 0, 0),       # over the empty canvas
              (lambda c, r: 1 <= c <= 4, 1, 1, 0),  # over the first
              (lambda c, r: 1 <= r <= 2, 2, int(cleared_over), 1),  # then cleared
              (lambda c, r: c >= 2 and r >= 1, 3, 1, 0),  # over what the clearing left
              (lambda c, r: c == 5 or r == 0, 4, 0, 0)]  # replacing, partly transparent
    images = []
    for covers, step, _, _ in frames:
        im_ = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        for y in range(H):
            for x in range(W):
                c, r = x // 8, y // 8
                if covers(c, r):
                    cell = c + 6 * r + step * 5
                    im_.putpixel((x, y), colours[cell % len(colours)] +
                                 (alphas[(cell * 7 + step) % len(alphas)],))
        images.append(im_)
    images[0].save(out, save_all=True, append_images=images[1:], duration=100, loop=0,
                   blend=[f[2] for f in frames], disposal=[f[3] for f in frames],
                   default_image=False)


def rgba_png(out):
    im_ = Image.new("RGBA", (W, H))
    # Partly transparent in four steps, in few enough colours to keep them all.
    im_.putdata([(x // 6 * 36, y // 4 * 30, 128, (0, 70, 160, 255)[x // 12])
                 for y in range(H) for x in range(W)])
    im_.save(out)


# name -> (how to make it, whether Pillow shows what ffmpeg shows, whether
# ImageMagick does, whether the FLC file has one palette).
def table(d):
    p = lambda name: os.path.join(d, name)
    pillow_gif = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                              "PillowGif.py")
    clip = p("clip.gif")

    def ff_clip():
        ffmpeg("-f", "lavfi", "-i", LAVFI_CLIP, "-vf",
               "split[a][b];[a]palettegen=max_colors=64[p];[b][p]paletteuse", clip)

    rows = {
        # ImageMagick
        "im-dispose-none.gif": (lambda o: im_frames(o, dispose="None"), True, True, True),
        "im-dispose-background.gif": (lambda o: im_frames(o, dispose="Background", transparent=True),
                                      True, True, True),
        "im-dispose-previous.gif": (lambda o: im_frames(o, dispose="Previous", transparent=True),
                                    True, True, True),
        "im-transparent.gif": (lambda o: im_frames(o, dispose="None", transparent=True), True, True,
                               True),
        "im-offsets-none.gif": (lambda o: im_partial(o, "None"), True, True, True),
        "im-offsets-background.gif": (lambda o: im_partial(o, "Background"), False, False, True),
        "im-offsets-background-opaque.gif": (lambda o: im_partial(o, "Background", "white"), False,
                                             False, True),
        "im-offsets-previous.gif": (lambda o: im_partial(o, "Previous"), True, True, True),
        "im-local-tables.gif": (lambda o: im("-delay", "10", "(", "-size", f"{W}x{H}",
                                             "gradient:red-blue", ")", "(", "-size", f"{W}x{H}",
                                             "gradient:green-yellow", ")", "(", "-size",
                                             f"{W}x{H}", "plasma:fractal", "-seed", "3", ")",
                                             "-colors", "200", o), True, True, False),
        "im-interlace.gif": (lambda o: im_frames(o, "-interlace", "GIF"), True, True, True),
        "im-optimize.gif": (lambda o: im_frames(o, "-layers", "Optimize"), True, True, True),
        "im-optimize-transparency.gif": (lambda o: im_frames(o, "-layers", "OptimizeTransparency"),
                                         True, True, True),
        # gifsicle
        "gifsicle-O3.gif": (lambda o: (ff_clip(), gifsicle(o, "-O3", clip)), True, True, True),
        "gifsicle-lossy.gif": (lambda o: (ff_clip(), gifsicle(o, "-O3", "--lossy=60", clip)), True,
                               True, True),
        "gifsicle-interlace.gif": (lambda o: (ff_clip(), gifsicle(o, "--interlace", clip)), True,
                                   True, True),
        "gifsicle-colors16.gif": (lambda o: (ff_clip(), gifsicle(o, "--colors", "16", "-O2", clip)),
                                  True, True, True),
        "gifsicle-dispose-background.gif": (lambda o: (im_partial(p("base1.gif"), "None"),
                                                       gifsicle(o, "--disposal", "background",
                                                                p("base1.gif"))), False, False,
                                            True),
        "gifsicle-dispose-previous.gif": (lambda o: (im_partial(p("base2.gif"), "None"),
                                                     gifsicle(o, "--disposal", "previous",
                                                              p("base2.gif"))), True, True, True),
        "gifsicle-past-screen.gif": (lambda o: (ff_clip(), gifsicle(o, "--logical-screen", "40x26",
                                                                    clip)), True, True, True),
        "gifsicle-delays.gif": (lambda o: (ff_clip(), gifsicle(o, clip, "-d", "0", "#0", "-d", "5",
                                                               "#1", "-d", "20", "#2", "-d", "100",
                                                               "#3", "-d", "5", "#4-")), True, True,
                                True),
        # ffmpeg
        "ffmpeg-palette.gif": (lambda o: ffmpeg("-f", "lavfi", "-i", LAVFI_CLIP, "-vf",
                                                "split[a][b];[a]palettegen[p];[b][p]paletteuse",
                                                o), True, True, True),
        "ffmpeg-palette-diff.gif": (lambda o: ffmpeg("-f", "lavfi", "-i", LAVFI_CLIP, "-vf",
                                                     "split[a][b];[a]palettegen=stats_mode=diff[p];"
                                                     "[b][p]paletteuse=diff_mode=rectangle", o),
                                    True, True, True),
        "ffmpeg-palette-new.gif": (lambda o: ffmpeg("-f", "lavfi", "-i", LAVFI_CLIP, "-vf",
                                                    "split[a][b];[a]palettegen=stats_mode=single[p];"
                                                    "[b][p]paletteuse=new=1", o), True, True, True),
        "ffmpeg-plain.gif": (lambda o: ffmpeg("-f", "lavfi", "-i", LAVFI_CLIP, o), True, True,
                             True),
        "ffmpeg.apng": (lambda o: ffmpeg("-f", "lavfi", "-i", LAVFI_CLIP, "-plays", "0", "-f",
                                         "apng", o), True, None, True),
        "ffmpeg-rgba.apng": (lambda o: ffmpeg("-filter_complex", LAVFI_ALPHA, "-plays", "0", "-f",
                                              "apng", o), True, None, False),
        "ffmpeg-pal8.apng": (lambda o: ffmpeg("-f", "lavfi", "-i", LAVFI_CLIP, "-vf",
                                              "split[a][b];[a]palettegen[p];[b][p]paletteuse",
                                              "-plays", "0", "-f", "apng", o), True, None, True),
        # Pillow
        "pillow-mixed.gif": (lambda o: run("/usr/bin/python3", pillow_gif, "mixed", o), True, True,
                             True),
        "pillow-rgba-background-over.apng": (lambda o: pillow_apng(o, "RGBA", 1, 1), False, None,
                                             False),
        "pillow-rgba-previous-source.apng": (lambda o: pillow_apng(o, "RGBA", 2, 0), True, None,
                                             False),
        "pillow-palette-over.apng": (lambda o: pillow_apng(o, "P", 0, 1), True, None,
                                     True),
        "pillow-rgba-layers.apng": (pillow_apng_layers, False, None, False),
        # Still pictures with transparency, through flic create
        "im-rgba.png": (lambda o: rgba_png(o), None, True, True),
        "im-palette-trns.png": (lambda o: (rgba_png(p("rgba-src.png")),
                                           im(p("rgba-src.png"), "-channel", "A", "-threshold",
                                              "50%", "+channel", "-colors", "60", "PNG8:" + o)),
                                None, True, True),
    }
    return rows


# ---- What each reader shows ---------------------------------------------------------

def over(rgba):
    """8-bit RGBA frames laid over the background, as 8-bit RGB."""
    out = bytearray(len(rgba) // 4 * 3)
    for i in range(len(rgba) // 4):
        a = rgba[i * 4 + 3]
        for c in range(3):
            out[i * 3 + c] = (rgba[i * 4 + c] * a + BACKGROUND[c] * (255 - a) + 127) // 255
    return bytes(out)


def ffmpeg_frames(path, count=None):
    fmt = ["-f", "apng"] if path.endswith(".apng") else []
    rgba = run("ffmpeg", "-hide_banner", "-loglevel", "error", *fmt, "-i", path, "-fps_mode",
               "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-").stdout
    rgb = over(rgba)
    return rgb if count is None else rgb[:count * W * H * 3]


def pillow_frames(path):
    im_ = Image.open(path)
    under = Image.new("RGBA", im_.size, BACKGROUND + (255,))
    return b"".join(Image.alpha_composite(under, f.convert("RGBA")).convert("RGB").tobytes()
                    for f in ImageSequence.Iterator(im_))


def magick_frames(path):
    return run("/usr/bin/convert", path, "-coalesce", "-background", BACKGROUND_ARG,
               "-alpha", "remove", "-alpha", "off", "-depth", "8", "rgb:-").stdout


def flc_pages(flic, path):
    info = run(flic, "info", "--json", path).stdout.decode()
    pages = int(info.split('"pages":')[1].split(",")[0])
    # ffmpeg shows the ring frame after the last page: only the pages count.
    rgba = run("ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "rawvideo",
               "-pix_fmt", "rgba", "-").stdout
    return over(rgba)[:pages * W * H * 3], pages


def one_palette(flic, path):
    frames = run(flic, "info", "--frames", path).stdout.decode()
    return frames.count("COLOR_") <= 1


def first_difference(a, b, tolerance=0):
    if len(a) != len(b):
        return f"{len(a) // (W * H * 3)} frames, not {len(b) // (W * H * 3)}"
    for i in range(len(a)):
        if abs(a[i] - b[i]) > tolerance:
            return f"frame {i // (W * H * 3) + 1}, pixel {i % (W * H * 3) // 3}"
    return None


# ---- The checks ---------------------------------------------------------------------

# Repeated pages that change nothing cost no more than this many bytes each.
REPEATED_PAGE_BYTES = 64


def check_keep_timing(flic, src, flc, frames):
    """--keep-timing: each frame repeated for as many pages of the common delay as it lasts."""
    timed = flc + ".timed.flc"
    note = run(flic, "convert", "--keep-timing", src, timed).stderr.decode()
    # 0, 50, 200, 1000 ms and 50 ms for the rest; browsers show 0 ms as 100 ms.
    repeats = [2, 1, 4, 20] + [1] * (len(frames) // (W * H * 3) - 4)
    want = b"".join(frames[i * W * H * 3:(i + 1) * W * H * 3] * r for i, r in enumerate(repeats))
    ours, pages = flc_pages(flic, timed)
    if first_difference(ours, want):
        return f"--keep-timing: {first_difference(ours, want)}"
    if '"delay_ms":50' not in run(flic, "info", "--json", timed).stdout.decode():
        return "--keep-timing: the delay is not 50 ms"
    if "each frame is repeated to last its delay: " + str(sum(repeats)) + " pages of 50 ms" not in note:
        return f"--keep-timing says: {note}"
    extra = os.path.getsize(timed) - os.path.getsize(flc)
    if extra > REPEATED_PAGE_BYTES * (sum(repeats) - len(repeats)):
        return f"--keep-timing: {extra} bytes for {sum(repeats) - len(repeats)} repeated pages"
    return None


def check(flic, d, name, make, pillow_agrees, magick_agrees, palette_expected):
    src = os.path.join(d, name)
    make(src)
    flc = os.path.join(d, name + ".flc")
    if name.endswith(".png"):
        run(flic, "create", "--background", BACKGROUND_ARG, flc, src)
        ours, _ = flc_pages(flic, flc)
        want = magick_frames(src)
        # ImageMagick's 16-bit arithmetic rounds a partly transparent pixel
        # laid over the background one below the nearest value at times.
        if first_difference(ours, want, 1):
            return f"not ImageMagick's flatten: {first_difference(ours, want, 1)}"
        return None
    run(flic, "convert", "--quiet", "--background", BACKGROUND_ARG, src, flc)
    ours, pages = flc_pages(flic, flc)
    want = ffmpeg_frames(src)
    if first_difference(ours, want):
        return f"not ffmpeg's frames: {first_difference(ours, want)}"
    if name.endswith(".apng"):
        # flic create takes every frame of an animated PNG as a page, with its delay.
        made = flc + ".made.flc"
        run(flic, "create", "--quiet", "--background", BACKGROUND_ARG, made, src)
        if first_difference(flc_pages(flic, made)[0], want):
            return f"flic create: {first_difference(flc_pages(flic, made)[0], want)}"
        with open(src, "rb") as piped:  # from standard input too
            run(flic, "create", "--quiet", "--background", BACKGROUND_ARG, made + ".stdin.flc", "-",
                stdin=piped)
        if first_difference(flc_pages(flic, made + ".stdin.flc")[0], want):
            return "flic create from standard input: the pages differ"
    if one_palette(flic, flc) != palette_expected:
        return f"one palette: {not palette_expected}, the table says {palette_expected}"
    if palette_expected and first_difference(pillow_frames(flc), ours):
        return f"Pillow reads the FLC file otherwise: {first_difference(pillow_frames(flc), ours)}"
    for reader, agrees, frames in (("Pillow", pillow_agrees, pillow_frames),
                                   ("ImageMagick", magick_agrees, magick_frames)):
        if agrees is None:
            continue
        if (first_difference(frames(src), want) is None) != agrees:
            return f"{reader} {'differs' if agrees else 'agrees'}, the table says otherwise"
    size = os.path.getsize(flc)
    if name == "gifsicle-delays.gif":
        problem = check_keep_timing(flic, src, flc, want)
        if problem:
            return problem
    for ext in (".gif", ".png"):
        there = flc + ext
        back = there + ".flc"
        run(flic, "convert", "--quiet", flc, there)
        run(flic, "convert", "--quiet", there, back)
        if first_difference(flc_pages(flic, back)[0], ours):
            return f"FLC to {ext} and back: {first_difference(flc_pages(flic, back)[0], ours)}"
        if os.path.getsize(back) > BYTE_BOUND * size:
            return f"FLC to {ext} and back: {os.path.getsize(back)} bytes from {size}"
    return None


def report(outcomes):
    """Prints each (name, problem or None) and the tally; the exit status."""
    for name, problem in outcomes:
        print(f"{name}: {problem or 'ok'}")
    failed = sum(problem is not None for _, problem in outcomes)
    print(f"{len(outcomes) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    flic = sys.argv[1]
    wanted = sys.argv[2:]
    outcomes = []
    d = tempfile.mkdtemp(prefix="flic-table-")
    try:
        rows = table(d)
        for name, (make, pillow_agrees, magick_agrees, palette) in rows.items():
            if wanted and name not in wanted:
                continue
            try:
                problem = check(flic, d, name, make, pillow_agrees, magick_agrees, palette)
            except subprocess.CalledProcessError as e:
                problem = f"{' '.join(map(str, e.cmd))[:200]}: {e.stderr.decode()[:300]}"
            outcomes.append((name, problem))
    finally:
        shutil.rmtree(d)
    return report(outcomes)


if __name__ == "__main__":
    sys.exit(main())
