"""Loading libqvnode.so and declaring the C types of its exports.

The library is found by the path in the environment variable
QVNODE_LIBRARY when it is set, else by name ("libqvnode.so.1", then
"libqvnode.so", then what ctypes.util.find_library("qvnode") gives), as
the dynamic loader finds it (LD_LIBRARY_PATH, the system's folders).
"""
import ctypes
import ctypes.util
import os
import threading
from typing import Optional

from .errors import LibraryNotFound

#: Room that always suffices for a report written into a caller's buffer.
REPORT_SIZE = 64520

#: Kinds of handler calls.
KIND_CLOSED = 2
KIND_ADMITTED = 3
KIND_NOTICE = 4
KIND_MESSAGE = 5
KIND_APPEARED = 8
KIND_GONE = 9

HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)

_c_int = ctypes.c_int
_c_uint = ctypes.c_uint
_text = ctypes.c_char_p
_void = ctypes.c_void_p

# name: (result type, argument types)
_SIGNATURES = {
    "QVStart": (None, []),
    "QVStop": (None, []),
    "QVAssignLogin": (_c_int, [_text]),
    "QVAssignServer": (_c_int, [_c_int, _text, _text]),
    "QVSwitchServer": (_c_int, [_c_int, _c_int]),
    "QVInitHandler": (None, [HANDLER]),
    "QVSendMsg": (_c_int, [_text, _text, _text, _void, _c_int]),
    "QVSendUdp": (_c_int, [_text, _text, _void, _c_int]),
    "QVFlush": (_c_int, [_c_int]),
    "QVMsgGetType": (_void, [_void]),
    "QVMsgGetData": (_void, [_void]),
    "QVMsgGetLength": (_c_int, [_void]),
    "QVMsgGetSeq": (_c_uint, [_void]),
    "QVMsgGetSource": (_void, [_void]),
    "QVMsgGetDesti": (_void, [_void]),
    "QVMsgGetAuthor": (_void, [_void]),
    "QVMsgGetServerNumber": (_c_int, [_void]),
    "QVMsgIsFromServer": (_c_int, [_void]),
    "QVMsgGetServerName": (_void, [_void]),
    "QVServers": (_c_int, [_text]),
    "QVGetServerWho": (_c_int, [_c_int, _text, _c_int]),
    "QVGetServerName": (_void, [_c_int]),
    "QVWho": (_c_int, [_text, _c_int]),
    "QVList": (_c_int, [_text]),
    "QVGetFullName": (_c_int, [_text, _text]),
    "QVConnected": (_c_int, [_c_int]),
    "QVWhoami": (_void, []),
    "QVSetDebug": (None, [_c_int]),
    "QVget_file": (_c_int, [_text, _text, _text]),
    "QVput_file": (_c_int, [_text, _text, _text]),
    "QVbreak_file": (None, [_c_int]),
    "QVget_errno": (_c_int, [_text]),
    "QVSetFileRoot": (_c_int, [_text]),
    "QVAllowSystem": (_c_int, [_c_int]),
}

_NAMES = ("libqvnode.so.1", "libqvnode.so")

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def _open() -> ctypes.CDLL:
    path = os.environ.get("QVNODE_LIBRARY")
    if path:
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            raise LibraryNotFound(f"QVNODE_LIBRARY={path}: {error}") from None
    tried = []
    names = list(_NAMES)
    found = ctypes.util.find_library("qvnode")
    if found:
        names.append(found)
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            tried.append(str(error))
    raise LibraryNotFound(
        "libqvnode.so not found (set QVNODE_LIBRARY to its path, or install "
        "it where the dynamic loader looks): " + "; ".join(tried))


def library() -> ctypes.CDLL:
    """The loaded library with the C types of its exports declared; loaded
    on the first call."""
    global _library
    with _lock:
        if _library is None:
            lib = _open()
            for name, (result, arguments) in _SIGNATURES.items():
                function = getattr(lib, name)
                function.restype = result
                function.argtypes = arguments
            _library = lib
        return _library


def path() -> str:
    """The file the library was loaded from."""
    return library()._name


def text(pointer: Optional[int]) -> str:
    """A NUL-terminated text of the library as str (bytes that are not
    UTF-8 kept as surrogate escapes)."""
    if not pointer:
        return ""
    return decode(ctypes.string_at(pointer))


def decode(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def encode(value: str) -> bytes:
    return value.encode("utf-8", "surrogateescape")
