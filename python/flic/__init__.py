"""Read, write and edit FLI and FLC animations.

    import flic
    with flic.open("ball.flc") as animation:
        page = animation.read(1)        # page.pixels: bytes of indices, page.palette: 768 bytes
    flic.create("copy.flc", animation.width, animation.height, [page], delay=70)

Pages are numbered from 1. Every page is `width * height` colour indices
(top row first) on its own palette of 256 colours (red, green, blue: 768
bytes), or for the RGB calls `width * height * 3` bytes. Failures raise
FlicError. An edit (append, insert, replace, delete) and a new file leave
the file as it was unless they succeed whole; a new file at the name of an
existing one replaces it, keeping its owner, mode and attributes, when you
may write it or own it (files are written as the flic tool writes them:
see flic/flic.h).
"""
import ctypes
from collections import namedtuple

from . import _capi

__all__ = ["FlicError", "Animation", "Page", "Stamp", "Writer", "open", "create",
           "append", "insert", "replace", "delete", "version"]

Page = namedtuple("Page", "pixels palette delay")
Page.__doc__ = "A page: indices (bytes), its palette (768 bytes), its delay in milliseconds."
Stamp = namedtuple("Stamp", "width height pixels palette")


class FlicError(Exception):
    """A failure of libflic: `code` is its result code, the message says why."""

    def __init__(self, code, path=None):
        self.code = code
        message = _capi.lib.flic_error_message(code).decode()
        super().__init__(f"{path}: {message}" if path is not None else message)


def _check(code, path=None):
    if code != _capi.OK:
        raise FlicError(code, path)


def version():
    """The library's version, "1.0.0"."""
    return _capi.lib.flic_version().decode()


class Animation:
    """An animation open for reading; flic.open makes one."""

    def __init__(self, path):
        self.path = path
        self._handle = ctypes.c_void_p()
        _check(_capi.lib.flic_open(_capi.path_bytes(path), ctypes.byref(self._handle)), path)
        info = _capi.Info()
        _capi.lib.flic_get_info(self._handle, ctypes.byref(info))
        self.format = "FLI" if info.format == _capi.FORMAT_FLI else "FLC"
        self.width = info.width
        self.height = info.height
        self.pages = info.pages

    def close(self):
        if self._handle:
            _capi.lib.flic_close(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def __len__(self):
        return self.pages

    def __iter__(self):
        for number in range(1, self.pages + 1):
            yield self.read(number)

    def _open_handle(self):
        if not self._handle:
            raise ValueError("the animation is closed")
        return self._handle

    def read(self, page):
        """Page `page` (from 1) as a Page of indices, palette and delay."""
        size = self.width * self.height
        pixels = ctypes.create_string_buffer(size)
        palette = ctypes.create_string_buffer(_capi.PALETTE_BYTES)
        delay = ctypes.c_int32()
        _check(_capi.lib.flic_read_page(self._open_handle(), page, pixels, size, palette,
                                        ctypes.byref(delay)), self.path)
        return Page(pixels.raw, palette.raw, delay.value)

    def read_rgb(self, page):
        """Page `page` as red, green, blue bytes (width * height * 3)."""
        size = self.width * self.height * 3
        rgb = ctypes.create_string_buffer(size)
        _check(_capi.lib.flic_read_page_rgb(self._open_handle(), page, rgb, size, None), self.path)
        return rgb.raw

    def stamp(self):
        """The postage stamp as a Stamp; FlicError when the file has none."""
        width, height = ctypes.c_int32(), ctypes.c_int32()
        handle = self._open_handle()
        _check(_capi.lib.flic_read_stamp(handle, ctypes.byref(width), ctypes.byref(height), None, 0,
                                         None), self.path)
        size = width.value * height.value
        pixels = ctypes.create_string_buffer(size)
        palette = ctypes.create_string_buffer(_capi.PALETTE_BYTES)
        _check(_capi.lib.flic_read_stamp(handle, ctypes.byref(width), ctypes.byref(height), pixels,
                                         size, palette), self.path)
        return Stamp(width.value, height.value, pixels.raw, palette.raw)


def open(path):  # noqa: A001 - the module's own open, as gzip.open
    """Opens a FLI or FLC file for reading."""
    return Animation(path)


def _page(pixels, palette):
    """The C record of a page: indices on `palette`, or RGB when it is None."""
    pixels = bytes(pixels)
    if palette is None:
        return _capi.Page(_capi.PIXELS_RGB, pixels, None), (pixels,)
    palette = bytes(palette)
    if len(palette) < _capi.PALETTE_BYTES:
        palette += bytes(_capi.PALETTE_BYTES - len(palette))
    return _capi.Page(_capi.PIXELS_INDEXED, pixels, palette[:_capi.PALETTE_BYTES]), (pixels, palette)


def _sized(pixels, palette, width, height):
    needed = width * height * (3 if palette is None else 1)
    if len(pixels) != needed:
        raise ValueError(f"a page of {width}x{height} holds {needed} bytes, not {len(pixels)}")


class Writer:
    """A new FLC file, page by page. Used as a context manager it finishes the
    file when the block ends and leaves nothing when the block raises."""

    def __init__(self, path, width, height, delay=0):
        self.path = path
        self.width = width
        self.height = height
        self._handle = ctypes.c_void_p()
        _check(_capi.lib.flic_writer_create(_capi.path_bytes(path), width, height, delay,
                                            ctypes.byref(self._handle)), path)

    def add(self, pixels, palette=None):
        """Adds a page: indices with their palette, or RGB bytes with palette None
        (a page of more than 256 colours is reduced to 256)."""
        if not self._handle:
            raise ValueError("the writer is finished")
        _sized(pixels, palette, self.width, self.height)
        record, _keep = _page(pixels, palette)
        _check(_capi.lib.flic_writer_add_page(self._handle, ctypes.byref(record)), self.path)

    def finish(self):
        handle, self._handle = self._handle, ctypes.c_void_p()
        if handle:
            _check(_capi.lib.flic_writer_finish(handle), self.path)

    def abort(self):
        handle, self._handle = self._handle, ctypes.c_void_p()
        if handle:
            _capi.lib.flic_writer_abort(handle)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.finish()
        else:
            self.abort()

    def __del__(self):
        self.abort()


def create(path, width, height, pages, delay=0):
    """Writes a new FLC file from `pages`: Page records, (pixels, palette)
    pairs, or RGB bytes."""
    with Writer(path, width, height, delay) as writer:
        for page in pages:
            if isinstance(page, (bytes, bytearray, memoryview)):
                writer.add(page)
            else:
                writer.add(page[0], page[1])


def _edit(function, path, *arguments):
    _check(function(_capi.path_bytes(path), *arguments), path)


def _page_for(path, pixels, palette):
    """The C record of a page for the file at `path`, checked against its size
    (the library reads width * height pixels from it)."""
    with Animation(path) as animation:
        _sized(pixels, palette, animation.width, animation.height)
    return _page(pixels, palette)


def append(path, pixels, palette=None):
    """Adds a page after the last one."""
    record, _keep = _page_for(path, pixels, palette)
    _edit(_capi.lib.flic_append, path, ctypes.byref(record))


def insert(path, page, pixels, palette=None):
    """Inserts a page that becomes page `page`."""
    record, _keep = _page_for(path, pixels, palette)
    _edit(_capi.lib.flic_insert, path, page, ctypes.byref(record))


def replace(path, page, pixels, palette=None):
    """Replaces page `page`."""
    record, _keep = _page_for(path, pixels, palette)
    _edit(_capi.lib.flic_replace, path, page, ctypes.byref(record))


def delete(path, first, count=1):
    """Deletes `count` pages from page `first` on."""
    _edit(_capi.lib.flic_delete, path, first, count)
