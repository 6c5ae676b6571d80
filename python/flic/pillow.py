"""A Pillow plug-in for FLI and FLC files, through libflic.

    import flic.pillow
    from PIL import Image
    im = Image.open("ball.flc")     # every page with its own palette
    im.save("copy.flc", save_all=True, append_images=[...], duration=70)

Reading: mode "P", one frame per page, each with the palette the file gives
that page (Pillow's own reader keeps the first page's palette for all).
Writing: FLC only; frames of other modes are converted to RGB, which
libflic reduces to 256 colours per page when they have more. Every frame
must have the first frame's size, and a FLIC file has one delay for all its
pages: `duration` is one number of milliseconds (or a list of equal ones).
"""
import os
import tempfile

from PIL import Image, ImageFile, ImageSequence

import flic

FORMAT = "FLIC"


def _accept(prefix):
    return len(prefix) >= 6 and prefix[4:6] in (b"\x11\xaf", b"\x12\xaf")


class FlicImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "FLI/FLC animation (libflic)"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        name = getattr(self.fp, "name", None)
        if isinstance(name, (str, bytes, os.PathLike)) and os.path.isfile(name):
            self._animation = flic.open(name)
        else:  # a stream: libflic reads files by name
            self.fp.seek(0)
            with tempfile.NamedTemporaryFile(suffix=".flc") as copy:
                copy.write(self.fp.read())
                copy.flush()
                self._animation = flic.open(copy.name)  # open until closed, even once unlinked
        self._mode = "P"
        if not hasattr(Image.Image, "mode") or not isinstance(getattr(Image.Image, "mode"), property):
            self.mode = "P"
        self._size = (self._animation.width, self._animation.height)
        self.n_frames = self._animation.pages
        self.is_animated = self.n_frames > 1
        self._frame = 0
        self._loaded_frame = None
        self.tile = []
        self._read_page()

    def _read_page(self):
        page = self._animation.read(self._frame + 1)
        self._page = page
        self.info["duration"] = page.delay

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._frame = frame
        self._read_page()

    def tell(self):
        return self._frame

    def load(self):
        if self._loaded_frame != self._frame:
            self._loaded_frame = self._frame  # before Pillow's calls, which load again
            self.im = Image.core.new("P", self.size)
            self.frombytes(self._page.pixels)
            self.putpalette(self._page.palette, "RGB")
        return Image.Image.load(self)

    def _close_animation(self):
        animation = getattr(self, "_animation", None)
        if animation is not None:
            animation.close()

    def close(self):
        self._close_animation()
        super().close()


def _frames(im, append_images):
    for image in [im] + list(append_images or []):
        for frame in ImageSequence.Iterator(image):
            yield frame


def _page_of(frame):
    """A frame as libflic takes it: indices and palette, or RGB bytes."""
    if frame.mode == "P" and frame.palette is not None and frame.palette.mode == "RGB" \
            and "transparency" not in frame.info:
        palette = bytes(frame.getpalette() or b"")
        return frame.tobytes(), palette.ljust(768, b"\0")[:768]
    if frame.mode == "L":
        return frame.tobytes(), bytes(v for i in range(256) for v in (i, i, i))
    return frame.convert("RGB").tobytes(), None


def _delay(im):
    duration = im.encoderinfo.get("duration", im.info.get("duration", 0))
    if isinstance(duration, (list, tuple)):
        if len(set(duration)) > 1:
            raise ValueError("a FLIC file has one delay for all its pages: duration must be one number")
        duration = duration[0] if duration else 0
    return int(round(duration or 0))


def _write(im, fp, filename, frames):
    width, height = im.size
    for frame in frames:
        if frame.size != (width, height):
            raise ValueError(f"every frame of a FLIC file is {width}x{height}, not {frame.size[0]}x{frame.size[1]}")
    folder = os.path.dirname(os.path.abspath(filename)) if isinstance(filename, (str, os.PathLike)) and filename else None
    with tempfile.TemporaryDirectory(dir=folder) as work:
        path = os.path.join(work, "new.flc")
        with flic.Writer(path, width, height, _delay(im)) as writer:
            for frame in frames:
                pixels, palette = _page_of(frame)
                writer.add(pixels, palette)
        with open(path, "rb") as made:
            fp.write(made.read())


def _save(im, fp, filename):
    _write(im, fp, filename, [im])


def _save_all(im, fp, filename):
    _write(im, fp, filename, list(_frames(im, im.encoderinfo.get("append_images"))))


def register():
    """Makes Pillow read .fli and .flc files and write .flc files through libflic."""
    Image.init()  # Pillow's own plug-ins first, so that ours take .fli and .flc after them
    Image.register_open(FORMAT, FlicImageFile, _accept)
    Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)  # tried before Pillow's own FLI reader
    Image.register_save(FORMAT, _save)
    Image.register_save_all(FORMAT, _save_all)
    Image.register_extensions(FORMAT, [".fli", ".flc"])


register()
