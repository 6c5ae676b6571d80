"""The build backend of the Python module (PEP 517): builds libflic with
CMake, and makes a wheel of python/flic with the libraries in flic/_lib.
Only the standard library: `pip install .` works with no package index."""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sysconfig
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARIES = ("libflic", "libfltflic", "libmorvix")


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(\w+ VERSION (\d+\.\d+\.\d+)", cmake.read()).group(1)


def _metadata(version):
    return (f"Metadata-Version: 2.1\nName: flic\nVersion: {version}\n"
            "Summary: Read, write and edit FLI and FLC animations; a Pillow plug-in for them\n"
            "License: MIT\nRequires-Python: >=3.9\n")


def _tag():
    return "py3-none-" + sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _build_libraries(folder):
    """Builds the three libraries (no tool, no tests), each finding the others beside
    itself, and returns their files by SONAME."""
    build = os.path.join(folder, "build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DFLIC_TESTS=OFF",
                    "-DFLIC_CLI=OFF", "-DFLIC_PYTHON=OFF",
                    "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "flic_api", "-j", str(os.cpu_count() or 1)],
                   check=True, stdout=subprocess.DEVNULL)
    major = _version().split(".")[0]
    return {f"{name}.so.{major}": os.path.realpath(os.path.join(build, f"{name}.so.{major}"))
            for name in LIBRARIES}


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    info = f"flic-{version}.dist-info"
    name = f"flic-{version}-{_tag()}.whl"
    entries = []
    package = os.path.join(ROOT, "python", "flic")
    for file in sorted(os.listdir(package)):
        if file.endswith(".py"):
            with open(os.path.join(package, file), "rb") as source:
                entries.append((f"flic/{file}", source.read(), 0o644))
    with tempfile.TemporaryDirectory() as folder:
        for soname, path in _build_libraries(folder).items():
            with open(path, "rb") as library:
                entries.append((f"flic/_lib/{soname}", library.read(), 0o755))
    with open(os.path.join(ROOT, "LICENSE"), "rb") as licence:
        entries.append((f"{info}/LICENSE", licence.read(), 0o644))
    entries.append((f"{info}/METADATA", _metadata(version).encode(), 0o644))
    wheel = f"Wheel-Version: 1.0\nGenerator: flic_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    entries.append((f"{info}/WHEEL", wheel.encode(), 0o644))
    record = [_record_line(n, d) for n, d, _ in entries] + [f"{info}/RECORD,,"]
    entries.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode(), 0o644))
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, data, mode in entries:
            item = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            item.external_attr = (0o100000 | mode) << 16
            item.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(item, data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    """The repository's tracked files, as git has them."""
    version = _version()
    base = f"flic-{version}"
    archive = os.path.join(sdist_directory, base + ".tar.gz")
    subprocess.run(["git", "-C", ROOT, "archive", "--format=tar.gz", f"--prefix={base}/", "-o", archive, "HEAD"],
                   check=True)
    return base + ".tar.gz"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


if shutil.which("cmake") is None:
    raise RuntimeError("building the flic module needs cmake and a C++ compiler (bash scripts/setup.sh)")
