"""Python binding of the qvnode messaging library.

A small layer of ctypes over the installed shared library libqvnode.so
(found by name, or by the path in QVNODE_LIBRARY)::

    import qvnode
    with qvnode.Node("op1", password="op1-secret",
                     servers=["127.0.0.1:1117"]) as node:
        node.send(node.full_name, "text", "hello")
        for message in node.messages(timeout=5):
            print(message.source, message.type, message.text)
"""
from ._library import path as library_path
from ._node import (DEFAULT_SERVER, Message, Node, Presence, ServerStatus)
from .errors import (AlreadyConnected, LibraryNotFound, LoginError,
                     LoginRefused, NoAnswer, NotSent, QvnodeError, Timeout,
                     TransferError)

__version__ = "1.0.0"

__all__ = [
    "AlreadyConnected", "DEFAULT_SERVER", "LibraryNotFound", "LoginError",
    "LoginRefused", "Message", "NoAnswer", "Node", "NotSent", "Presence",
    "QvnodeError", "ServerStatus", "Timeout", "TransferError",
    "library_path",
]
