"""The node: one per process, as the library is one node per process."""
import ctypes
import os
import queue
import threading
import time
from dataclasses import dataclass, field
from typing import (Callable, Dict, Iterator, List, Optional, Sequence,
                    Union)

from . import _library as L
from .errors import (AlreadyConnected, LoginRefused, NoAnswer, NotSent,
                     QvnodeError, Timeout, TransferError)

#: The default server when none is given.
DEFAULT_SERVER = "127.0.0.1:1117"
#: The library's number of server slots.
MAX_SERVERS = 10
#: How often the waits look at the library's state again.
_POLL_SECONDS = 0.02
#: Most messages kept for a program that does not take them; beyond it
#: the oldest are dropped.
_MAX_QUEUED = 10000

Data = Union[bytes, bytearray, memoryview, str]
Progress = Callable[[int, int], None]


@dataclass(frozen=True)
class Message:
    """A received message."""
    server: int           #: the server's number, 1..10
    server_name: str      #: that server's name
    source: str           #: the sender's full name
    destination: str      #: as the sender addressed it
    type: str
    author: str           #: "" when the message names none
    seq: int
    from_server: bool     #: sent by a server itself
    data: bytes
    received: float = field(default_factory=time.time)  #: time.time()

    @property
    def text(self) -> str:
        """The data as text (UTF-8; other bytes as replacement marks)."""
        return self.data.decode("utf-8", "replace")


@dataclass(frozen=True)
class ServerStatus:
    """One line of the status report."""
    number: int
    name: str
    state: str            #: "CONNECT" or "SYNCING"
    address: str
    port: int
    line: str             #: the whole status line as the library gave it


@dataclass(frozen=True)
class Presence:
    """The nodes present on one connected server."""
    number: int
    name: str
    nodes: List[str]      #: logins, or full names with full=True


def _bytes(data: Data) -> bytes:
    if isinstance(data, str):
        return L.encode(data)
    return bytes(data)


def _c(value: Optional[str]) -> Optional[bytes]:
    return None if value is None else L.encode(value)


class Node:
    """The program's node.  Log in with connect() (or use it as a context
    manager), then send, receive, query and transfer files; close() logs
    out.  Only one Node may be open at a time in a process.

    Received messages wait in a queue for receive() and messages(), or are
    handed to the callback given to on_message(), which runs on a thread
    of the binding (not the library's), one message at a time.

    A node serves other nodes' file requests and "dir" and "sys" commands
    while it is logged in.  file_root confines the names they may use to
    one folder (absolute names and ".." that leave it are refused);
    allow_system=False refuses their "system" command.
    """

    _open_node: Optional["Node"] = None
    _class_lock = threading.Lock()
    _handlers_kept: List[object] = []

    def __init__(self, login: str, password: str,
                 servers: Sequence[str] = (DEFAULT_SERVER,),
                 debug: int = 0, file_root: Optional[str] = None,
                 allow_system: bool = True) -> None:
        if not servers or len(servers) > MAX_SERVERS:
            raise ValueError(f"give 1..{MAX_SERVERS} servers")
        self.login = login
        self.servers = list(servers)
        self._password = password
        self._debug = debug
        self.file_root = file_root
        self.allow_system = allow_system
        self._lib = L.library()
        self._lock = threading.Condition()
        self._messages: "queue.Queue[Message]" = queue.Queue()
        self._answers: List[Callable[[Message], bool]] = []
        self._taken: List[Message] = []
        self._notices: Dict[int, "queue.Queue[str]"] = {}
        self._refusals: Dict[int, str] = {}
        self._answered: Dict[int, bool] = {}
        self._callback: Optional[Callable[[Message], None]] = None
        self._dispatch_queue: Optional["queue.Queue[Optional[Message]]"] = None
        self._dispatcher: Optional[threading.Thread] = None
        self._started = False
        # Kept for as long as the library may call it: for the life of the
        # process, since the library keeps the last handler installed.
        self._handler = L.HANDLER(self._on_event)
        Node._handlers_kept.append(self._handler)

    # ---- Log-in and log-out ---------------------------------------------

    def connect(self, timeout: float = 5.0) -> "Node":
        """Logs in to every server and waits until each has admitted the
        node and sent its list of present nodes.  Raises LoginRefused (the
        server's reason), AlreadyConnected, or NoAnswer."""
        with Node._class_lock:
            if Node._open_node is not None and Node._open_node is not self:
                raise QvnodeError("another Node is open in this process")
            Node._open_node = self
        try:
            self._setup()
            self._lib.QVStart()
            self._started = True
            self._wait_admission(timeout)
        except BaseException:
            self.close()
            raise
        return self

    def _setup(self) -> None:
        lib = self._lib
        if self._debug:
            lib.QVSetDebug(self._debug)
        if not lib.QVAssignLogin(L.encode(self.login)):
            raise QvnodeError(f"the library refuses the login {self.login!r}")
        # What other nodes may ask of this one: file requests and "dir"
        # commands confined to file_root (None serves every name), and the
        # "system" command.  Set on every connect, since the library keeps
        # the choice of the process's previous Node.
        root = L.encode(self.file_root) if self.file_root else None
        if not lib.QVSetFileRoot(root):
            raise QvnodeError(f"cannot use the file root {self.file_root!r}")
        lib.QVAllowSystem(1 if self.allow_system else 0)
        for n, address in enumerate(self.servers, 1):
            if not (lib.QVAssignServer(n, L.encode(address),
                                       L.encode(self._password))
                    and lib.QVSwitchServer(n, 1)):
                raise QvnodeError(f"cannot use the server address {address!r}")
        # Slots an earlier Node of the process used stay off.
        for n in range(len(self.servers) + 1, MAX_SERVERS + 1):
            lib.QVSwitchServer(n, 0)
        lib.QVInitHandler(self._handler)

    def _has_present_nodes(self, n: int) -> bool:
        line = ctypes.create_string_buffer(L.REPORT_SIZE)
        if self._lib.QVGetServerWho(n, line, 1) <= 0:
            return False
        _, _, names = line.value.partition(b":")
        return bool(names.strip())

    def _wait_admission(self, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while True:
            silent = []
            for n, address in enumerate(self.servers, 1):
                with self._lock:
                    refusal = self._refusals.get(n)
                if refusal:
                    raise self._refusal(address, refusal)
                if not (self._lib.QVConnected(n) and self._has_present_nodes(n)):
                    silent.append(address)
            if not silent:
                return
            if time.monotonic() >= deadline:
                where = ", ".join(silent)
                raise NoAnswer(
                    f"nothing came back from {where} within {timeout:g} s "
                    "(no netserver there, a port that does not answer, or a "
                    "refusal within the server's quiet period of 25 s)",
                    server=where)
            with self._lock:
                self._lock.wait(_POLL_SECONDS)

    @staticmethod
    def _refusal(address: str, drop: str) -> QvnodeError:
        # "drop SERVERNAME REASON"
        _, _, rest = drop.partition(" ")
        name, _, reason = rest.partition(" ")
        if reason.startswith("DTLS handshake failed"):
            # No server has spoken yet: the name is the slot's placeholder.
            text = f"no secure link with {address}: {reason}"
            if "no answer" in reason:
                return NoAnswer(text, server=address)
            return LoginRefused(text, server=address, reason=reason)
        if reason.startswith("Already connected"):
            return AlreadyConnected(
                f"the login is already connected to {name} at {address}: "
                "another program uses it (one login holds one session at a "
                f"time); the server says: {reason}",
                server=address, reason=reason)
        return LoginRefused(f"{name} at {address} refused the login: {reason}",
                            server=address, reason=reason)

    def close(self) -> None:
        """Logs out of every server (takes about half a second)."""
        if self._started:
            self._started = False
            self._lib.QVStop()
        self._stop_dispatcher()
        with Node._class_lock:
            if Node._open_node is self:
                Node._open_node = None

    def __enter__(self) -> "Node":
        return self.connect() if not self._started else self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def full_name(self) -> str:
        """The node's own full name, as the servers named it."""
        return L.text(self._lib.QVWhoami())

    # ---- The library's handler (its poll thread) -------------------------

    def _on_event(self, server: int, kind: int, data: Optional[int]) -> None:
        try:
            if kind == L.KIND_MESSAGE:
                self._on_message(server, data)
            elif kind == L.KIND_NOTICE and data:
                body = L.text(data)[2:]  # after the server's digit and a blank
                if body.startswith("drop "):
                    with self._lock:
                        self._refusals[server] = body
                        self._lock.notify_all()
        except Exception:  # nothing may escape into the library
            pass

    def _on_message(self, server: int, pointer: Optional[int]) -> None:
        lib = self._lib
        msg = pointer
        kind = L.text(lib.QVMsgGetType(msg))
        length = lib.QVMsgGetLength(msg)
        data = ctypes.string_at(lib.QVMsgGetData(msg), length) if length > 0 else b""
        # A file-transfer notice comes with the transfer id in place of the
        # server number; ids are above 255, server numbers 1..10.
        if kind == "file" and not 1 <= server <= MAX_SERVERS:
            with self._lock:
                # A notice may come before the starting call has returned
                # its id: it waits in a queue of its own until then.
                notices = self._notices.setdefault(server, queue.Queue())
            notices.put(L.decode(data))
            return
        message = Message(
            server=server,
            server_name=L.text(lib.QVGetServerName(server)),
            source=L.text(lib.QVMsgGetSource(msg)),
            destination=L.text(lib.QVMsgGetDesti(msg)),
            type=kind,
            author=L.text(lib.QVMsgGetAuthor(msg)),
            seq=lib.QVMsgGetSeq(msg),
            from_server=bool(lib.QVMsgIsFromServer(msg)),
            data=data)
        with self._lock:
            for wanted in self._answers:
                if wanted(message):
                    self._taken.append(message)
                    self._lock.notify_all()
                    return
            work = self._dispatch_queue
        if work is not None:
            work.put(message)
            return
        if self._messages.qsize() >= _MAX_QUEUED:
            try:
                self._messages.get_nowait()
            except queue.Empty:
                pass
        self._messages.put(message)

    # ---- Sending -------------------------------------------------------

    def send(self, destination: str, type: str, data: Data,
             author: Optional[str] = None, urgent: bool = False) -> None:
        """Queues a message (str data are sent as UTF-8).  destination is a
        login, a full name, a pattern ending in '*', "*", "server:name" or
        "server:".  urgent sends a datagram that is not repeated.  Raises
        NotSent."""
        payload = _bytes(data)
        if urgent:
            if author is not None:
                raise ValueError("an urgent message carries no author")
            sent = self._lib.QVSendUdp(L.encode(destination), L.encode(type),
                                       payload, len(payload))
        else:
            sent = self._lib.QVSendMsg(L.encode(destination), L.encode(type),
                                       _c(author), payload, len(payload))
        if not sent:
            raise NotSent(f"not sent: no connected server lists {destination} "
                          "(or the message is too long for one datagram)")

    def flush(self, timeout: float = 5.0) -> None:
        """Waits until the servers have acknowledged everything sent.
        Raises Timeout."""
        if not self._lib.QVFlush(int(timeout * 1000)):
            raise Timeout("the servers did not acknowledge within the time-out")

    # ---- Receiving -----------------------------------------------------

    def receive(self, timeout: Optional[float] = None) -> Optional[Message]:
        """The next message, waiting at most `timeout` seconds (None: until
        one comes or the node is closed); None when none came."""
        if self._callback is not None:
            raise QvnodeError("messages go to the on_message callback")
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            step = _POLL_SECONDS * 5
            if deadline is not None:
                step = min(step, max(deadline - time.monotonic(), 0))
            try:
                return self._messages.get(timeout=step)
            except queue.Empty:
                pass
            if not self._started or (deadline is not None
                                     and time.monotonic() >= deadline):
                return None

    def messages(self, timeout: Optional[float] = None,
                 types: Optional[Sequence[str]] = None) -> Iterator[Message]:
        """Iterates over the messages as they come (of the given types
        only, when given); ends when none came for `timeout` seconds (None:
        never) or the node is closed."""
        while True:
            message = self.receive(timeout)
            if message is None:
                return
            if types is None or message.type in types:
                yield message

    def on_message(self, callback: Optional[Callable[[Message], None]]) -> None:
        """Hands every message to `callback` (None: back to the queue of
        receive() and messages()), on a thread of the binding, one at a
        time.  An exception the callback raises is printed and the next
        message still comes.  Messages already waiting in the queue stay
        there."""
        self._stop_dispatcher()
        if callback is None:
            return
        work: "queue.Queue[Optional[Message]]" = queue.Queue()
        thread = threading.Thread(target=self._dispatch, args=(callback, work),
                                  name="qvnode-dispatch", daemon=True)
        with self._lock:
            self._callback = callback
            self._dispatch_queue = work
        self._dispatcher = thread
        thread.start()

    def _stop_dispatcher(self) -> None:
        with self._lock:
            work = self._dispatch_queue
            self._callback = None
            self._dispatch_queue = None
        thread = self._dispatcher
        self._dispatcher = None
        if work is not None:
            work.put(None)  # after what it still holds
        if thread is not None and thread is not threading.current_thread():
            thread.join()

    @staticmethod
    def _dispatch(callback: Callable[[Message], None],
                  work: "queue.Queue[Optional[Message]]") -> None:
        import traceback
        while True:
            message = work.get()
            if message is None:
                return
            try:
                callback(message)
            except Exception:
                traceback.print_exc()

    def _await(self, wanted: Callable[[Message], bool],
               timeout: float) -> Optional[Message]:
        deadline = time.monotonic() + timeout
        with self._lock:
            try:
                while True:
                    for message in self._taken:
                        if wanted(message):
                            self._taken.remove(message)
                            return message
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return None
                    self._lock.wait(min(left, _POLL_SECONDS * 5))
            finally:
                self._answers.remove(wanted)

    def command(self, target: str, text: str, type: str = "sys",
                timeout: float = 5.0) -> str:
        """Sends a "sys" (or "dir") command to target (a node's name, or a
        netserver's name and ':') and returns its answer; an answer that
        begins with '?' is returned as it is.  Raises NotSent or Timeout."""
        resolved = self.resolve(target)
        wanted = (lambda m: m.source == resolved
                  and m.type in ("synfo", "dir"))
        with self._lock:
            self._answers.append(wanted)
        try:
            self.send(resolved, type, text)
        except BaseException:
            with self._lock:
                self._answers.remove(wanted)
            raise
        answer = self._await(wanted, timeout)
        if answer is None:
            raise Timeout(f"no answer from {resolved} within {timeout:g} s")
        return L.decode(answer.data)

    # ---- Reports -------------------------------------------------------

    def _report(self, call: Callable[..., int], *args: int) -> str:
        buffer = ctypes.create_string_buffer(L.REPORT_SIZE)
        length = call(buffer, *args)
        return L.decode(buffer.raw[:max(length, 0)])

    def status(self) -> List[ServerStatus]:
        """The state of every server that is on."""
        out = []
        for line in self._report(self._lib.QVServers).splitlines()[1:]:
            words = line[1:].split()
            if len(words) < 4 or line == ":.":
                continue
            address, _, port = words[3].rpartition(":")
            out.append(ServerStatus(
                number=int(words[0].rstrip(".")), name=words[1],
                state=words[2], address=address,
                port=int(port) if port.isdigit() else 0,
                line=line[2:].strip()))
        return out

    def who(self, full: bool = False) -> List[Presence]:
        """The nodes present on each connected server."""
        out = []
        for line in self._report(self._lib.QVWho, int(full)).splitlines()[1:]:
            words = line[1:].split()
            if len(words) < 2 or line == ":.":
                continue
            out.append(Presence(number=int(words[0].rstrip(".")),
                                name=words[1].rstrip(":"), nodes=words[2:]))
        return out

    def logins(self) -> List[str]:
        """The logins present on any server, each once."""
        return self._report(self._lib.QVList).split()[2:]

    def report(self, name: str) -> str:
        """A report of the library as text: "servers", "who", "who full" or
        "list"."""
        calls: Dict[str, Callable[[], str]] = {
            "servers": lambda: self._report(self._lib.QVServers),
            "who": lambda: self._report(self._lib.QVWho, 0),
            "who full": lambda: self._report(self._lib.QVWho, 1),
            "list": lambda: self._report(self._lib.QVList),
        }
        if name not in calls:
            raise ValueError(f"no report {name!r}")
        return calls[name]()

    def resolve(self, name: str) -> str:
        """The full name present for `name` (a name ending in ':' as it
        is).  Raises NotSent when no connected server lists it."""
        if name.endswith(":"):
            return name
        buffer = ctypes.create_string_buffer(L.REPORT_SIZE)
        if self._lib.QVGetFullName(buffer, L.encode(name)) <= 0:
            raise NotSent(f"{name} is not present on any connected server")
        return L.decode(buffer.value)

    # ---- Files ---------------------------------------------------------

    def get_file(self, source: str, remote: str,
                 local: Union[str, "os.PathLike[str]"],
                 progress: Optional[Progress] = None,
                 timeout: float = 5.0) -> int:
        """Fetches `remote` from `source` (a node, or a netserver's name and
        ':') into `local`; returns the size of the file fetched.
        progress(percent, bytes_so_far) is called as blocks come
        (bytes_so_far in whole blocks: the last call before 100 may pass the
        size by less than a block; at 100 it is the size).  Raises
        TransferError (with the other side's reason) or Timeout when no
        block came for `timeout` seconds."""
        local = os.fspath(local)
        self._transfer(False, source, local, remote, progress, timeout)
        return os.path.getsize(local)

    def put_file(self, destination: str,
                 local: Union[str, "os.PathLike[str]"], remote: str,
                 progress: Optional[Progress] = None,
                 timeout: float = 5.0) -> int:
        """Sends `local` to `destination`, stored there as `remote` (needs
        the cfgwrite right); returns the bytes sent.  As get_file."""
        local = os.fspath(local)
        size = os.path.getsize(local)
        self._transfer(True, destination, local, remote, progress, timeout)
        return size

    #: File bytes in one block of a transfer.
    _BLOCK_BYTES = 1272

    def _transfer(self, put: bool, peer: str, local: str, remote: str,
                  progress: Optional[Progress], timeout: float) -> None:
        target = self.resolve(peer)
        size = os.path.getsize(local) if put else -1
        lib = self._lib
        # Called without the binding's lock: the library may hold its own
        # lock while it hands a transfer's notice to the handler.
        start = lib.QVput_file if put else lib.QVget_file
        transfer = start(L.encode(target), L.encode(local), L.encode(remote))
        if transfer != -1:
            with self._lock:
                notices = self._notices.setdefault(transfer, queue.Queue())
        if transfer == -1:
            reason = ctypes.create_string_buffer(L.REPORT_SIZE)
            lib.QVget_errno(reason)
            raise TransferError(L.decode(reason.value) or "not started")
        blocks = 0
        try:
            while True:
                try:
                    text = notices.get(timeout=timeout)
                except queue.Empty:
                    lib.QVbreak_file(transfer)
                    raise Timeout(f"no progress of the transfer within {timeout:g} s") from None
                if not (text.isdigit() and int(text) <= 100):
                    raise TransferError(f"refused: {text}")
                percent = int(text)
                blocks += 1
                done = blocks * self._BLOCK_BYTES
                if percent == 100:
                    if progress is not None:
                        progress(100, size if put else os.path.getsize(local))
                    return
                if put and done > size:
                    done = size
                if progress is not None:
                    progress(percent, done)
        finally:
            with self._lock:
                self._notices.pop(transfer, None)
