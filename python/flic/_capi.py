"""The C interface of libflic (flic/flic.h) through ctypes."""
import ctypes
import os

from . import _paths

OK = 0
FORMAT_FLI = 1
FORMAT_FLC = 2
PIXELS_INDEXED = 1
PIXELS_RGB = 2
PALETTE_BYTES = 768


class Info(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("pages", ctypes.c_int32)]


class Page(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("pixels", ctypes.c_char_p),
                ("palette", ctypes.c_char_p)]


def _load():
    errors = []
    for path in _paths.candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("flic: cannot load libflic (" + "; ".join(errors) +
                      "); install it or set FLIC_LIBRARY to its path")


lib = _load()

_P = ctypes.c_void_p
_I32 = ctypes.c_int32
_BUF = ctypes.c_char_p
_SIGNATURES = {
    "flic_error_message": (ctypes.c_char_p, [ctypes.c_int]),
    "flic_version": (ctypes.c_char_p, []),
    "flic_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_P)]),
    "flic_close": (None, [_P]),
    "flic_get_info": (ctypes.c_int, [_P, ctypes.POINTER(Info)]),
    "flic_read_page": (ctypes.c_int, [_P, _I32, _P, ctypes.c_size_t, _P, ctypes.POINTER(_I32)]),
    "flic_read_page_rgb": (ctypes.c_int, [_P, _I32, _P, ctypes.c_size_t, ctypes.POINTER(_I32)]),
    "flic_read_stamp": (ctypes.c_int, [_P, ctypes.POINTER(_I32), ctypes.POINTER(_I32), _P,
                                       ctypes.c_size_t, _P]),
    "flic_writer_create": (ctypes.c_int, [ctypes.c_char_p, _I32, _I32, _I32, ctypes.POINTER(_P)]),
    "flic_writer_add_page": (ctypes.c_int, [_P, ctypes.POINTER(Page)]),
    "flic_writer_finish": (ctypes.c_int, [_P]),
    "flic_writer_abort": (None, [_P]),
    "flic_append": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(Page)]),
    "flic_insert": (ctypes.c_int, [ctypes.c_char_p, _I32, ctypes.POINTER(Page)]),
    "flic_replace": (ctypes.c_int, [ctypes.c_char_p, _I32, ctypes.POINTER(Page)]),
    "flic_delete": (ctypes.c_int, [ctypes.c_char_p, _I32, _I32]),
}
for _name, (_result, _arguments) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def path_bytes(path):
    return os.fsencode(os.fspath(path))
