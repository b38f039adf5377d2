"""The exceptions of the qvnode binding."""


class QvnodeError(Exception):
    """Anything the binding or the library reports as failed."""


class LibraryNotFound(QvnodeError):
    """libqvnode.so could not be loaded."""


class LoginError(QvnodeError):
    """A server did not admit the node."""

    def __init__(self, message: str, server: str = "", reason: str = ""):
        super().__init__(message)
        #: The server's address as given.
        self.server = server
        #: The reason the server stated ("" when it stated none).
        self.reason = reason


class NoAnswer(LoginError):
    """Nothing came back from a server within the time-out: no server runs
    there, the port does not answer, or the server refused a login within
    its quiet period (it states a refusal at most once in 25 s)."""


class LoginRefused(LoginError):
    """The server refused the login and said why (`reason`)."""


class AlreadyConnected(LoginRefused):
    """The login is already connected: another program uses it (one login
    holds one session at a time)."""


class NotSent(QvnodeError):
    """A message could not be queued: no connected server lists the
    destination, or the message is too long for one datagram."""


class Timeout(QvnodeError):
    """No answer or acknowledgement came within the time-out."""


class TransferError(QvnodeError):
    """A file transfer could not start, was refused, or stalled."""
