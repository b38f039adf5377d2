"""A build backend of the qvnode package that needs nothing but Python.

It packs the pure-Python package `qvnode` (with its py.typed marker) into
a wheel, or the source tree into an sdist, so that pip can install the
package with an empty build environment, that is without downloading a
build tool.  Nothing is written into the source tree.
"""
import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "qvnode"
VERSION = "1.0.0"
SUMMARY = "Python binding of the qvnode messaging library (ctypes over libqvnode.so)"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAG = "py3-none-any"


def _package_files():
    root = os.path.join(HERE, NAME)
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name.endswith((".py", ".typed")):
                path = os.path.join(folder, name)
                yield path, os.path.relpath(path, HERE).replace(os.sep, "/")


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {VERSION}\n"
        f"Summary: {SUMMARY}\n"
        "Requires-Python: >=3.8\n"
    )


def _dist_info():
    return f"{NAME}-{VERSION}.dist-info"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
    return f"{name},sha256={digest.rstrip(b'=').decode()},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def _write_wheel(wheel_directory, entries):
    """Writes a wheel of (archive name, bytes) entries and its dist-info."""
    info = _dist_info()
    entries = list(entries)
    entries.append((f"{info}/METADATA", _metadata().encode()))
    entries.append((f"{info}/WHEEL", (
        "Wheel-Version: 1.0\n"
        "Generator: qvnode_build\n"
        "Root-Is-Purelib: true\n"
        f"Tag: {TAG}\n").encode()))
    record = "".join(_record_line(n, d) for n, d in entries)
    record += f"{info}/RECORD,,\n"
    name = f"{NAME}-{VERSION}-{TAG}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for entry, data in entries:
            wheel.writestr(entry, data)
        wheel.writestr(f"{info}/RECORD", record)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    def entries():
        for path, name in _package_files():
            with open(path, "rb") as f:
                yield name, f.read()
    return _write_wheel(wheel_directory, entries())


def build_editable(wheel_directory, config_settings=None,
                   metadata_directory=None):
    # A path file that puts the source folder on sys.path.
    return _write_wheel(wheel_directory,
                        [(f"{NAME}.pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for folder, dirs, files in os.walk(HERE):
            dirs[:] = sorted(d for d in dirs if d not in ("__pycache__",))
            for file in sorted(files):
                if file.endswith(".pyc"):
                    continue
                path = os.path.join(folder, file)
                sdist.add(path, f"{base}/{os.path.relpath(path, HERE)}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
