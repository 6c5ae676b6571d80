"""Where libflic is looked for, in order."""
import os

_HERE = os.path.dirname(os.path.abspath(__file__))


def candidates():
    given = os.environ.get("FLIC_LIBRARY")
    if given:
        return [given]
    found = []
    bundled = os.path.join(_HERE, "_lib", "libflic.so.1")  # a wheel made by pip install .
    if os.path.exists(bundled):
        found.append(bundled)
    try:
        from . import _location  # an installation by cmake --install or the Debian package
        found.append(os.path.normpath(os.path.join(_HERE, _location.LIBRARY)))
    except ImportError:
        pass
    found.append("libflic.so.1")  # the system's library path
    return found
