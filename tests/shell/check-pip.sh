#!/usr/bin/env bash
# `pip install .` from the repository, offline, into a virtual environment of
# Debian's Python with its Pillow: the wheel carries libflic, and the module
# and its Pillow plug-in work from it with nothing of the repository on any
# path.
#   check-pip.sh SOURCE
set -euo pipefail
SOURCE=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clean=(env -i PATH=/usr/bin:/bin HOME="$work" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1)
"${clean[@]}" /usr/bin/python3 -m venv --system-site-packages "$work/venv"
"${clean[@]}" "$work/venv/bin/pip" install -q "$SOURCE" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
cd "$work"
"${clean[@]}" "$work/venv/bin/python" - <<'PY'
import os, flic, flic.pillow
from PIL import Image
assert os.path.dirname(flic.__file__).startswith(os.environ["HOME"] + "/venv/"), flic.__file__
frames = [Image.new("RGB", (16, 8), (60 * i, 0, 0)) for i in range(3)]
frames[0].save("p.flc", save_all=True, append_images=frames[1:], duration=50)
with flic.open("p.flc") as animation:
    assert (animation.format, len(animation)) == ("FLC", 3)
    assert animation.read_rgb(3) == frames[2].tobytes()
print("check-pip: pip install . gives a working module", flic.version())
PY
