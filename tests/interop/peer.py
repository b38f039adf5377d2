"""A second, independent peer of the node-to-server wire protocol.

Written from the protocol's description alone, in plain Python, so that the
C++ server can be tried against an implementation that shares none of its
code: CRC-16, the key derivation and the scrambling, the message frame, the
link datagram with its flags, sequence numbers and acknowledgements, the
login datagram and the drop notice.  One Peer is one node with one server
and is used from one thread.
"""

import random
import socket
import struct
import time

# Link header flags.
FIN = 1
RESERVED = 2
ASK = 4
ACK = 8
URG = 16
FLAG_BITS = 31

VERSION_TEXT = "0.47 Oct 14 2013 15:09:26"
LOGIN_DATAGRAM_SIZE = 66
COMPLEMENTED = 80  # bytes of a drop notice's text that are inverted
PIECE_SIZE = 1280
LETTERED_LIMIT = 100


# --- CRC-16 (reflected polynomial 0x8408, no final xor) ---------------------

def _crc_entry(value):
    crc = value
    for _ in range(8):
        crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


_LOW = [_crc_entry(i) for i in range(16)]
_HIGH = [_crc_entry(i << 4) for i in range(16)]


def crc16(initial, data):
    crc = initial & 0xFFFF
    for b in data:
        x = (crc ^ b) & 0xFF
        crc = (crc >> 8) ^ _LOW[x & 15] ^ _HIGH[x >> 4]
    return crc


# --- key and scrambling ------------------------------------------------------

def make_key(name, password):
    """Eight 32-bit words derived from a login and its password."""
    if isinstance(name, str):
        name = name.encode("latin-1")
    if isinstance(password, str):
        password = password.encode("latin-1")
    text = b""
    while len(text) < 50:
        text += name + password
    key = []
    for i in range(8):
        low = crc16(0, text[i:50])
        high = crc16(0, text[i:40])
        key.append((high << 16) | low)
    return key


def scramble(key, data):
    """XOR with the key words in turn; the same call undoes it."""
    out = bytearray(data)
    whole = len(out) // 4
    k = 0
    for w in range(whole):
        (v,) = struct.unpack_from("<I", out, 4 * w)
        struct.pack_into("<I", out, 4 * w, v ^ key[k])
        k = (k + 1) % 8
    for j in range(4 * whole, len(out)):
        out[j] ^= key[k] & 0xFF
        k = (k + 1) % 8
    return bytes(out)


def host_code(host_id):
    import base64
    three = bytes([host_id & 0xFF, (host_id >> 8) & 0xFF, (host_id >> 16) & 0xFF])
    return base64.b64encode(three).decode("ascii")[:3]


def seq_after(a, b):
    d = (a - b) & 0xFFFFFFFF
    if d == 0:
        return False
    if d == 0x80000000:
        return a < b
    return d < 0x80000000


# --- frame -------------------------------------------------------------------

def _b(text):
    return text.encode("latin-1") if isinstance(text, str) else bytes(text)


def build_frame(type_, dest, source, data, seq, piece=0, author=""):
    data = _b(data)
    lines = b"C" + _b(type_) + b"\n" + b"D" + _b(dest) + b"\n" + b"S" + _b(source) + b"\n"
    if author:
        lines += b"A" + _b(author) + b"\n"
    lines += b"N\n"
    head = struct.pack("<III", len(data) & 0xFFFFFFFF, seq & 0xFFFFFFFF, piece)
    return head + lines + data


class Frame:
    def __init__(self, length, seq, piece, fields, data):
        self.length = length
        self.seq = seq
        self.piece = piece
        self.type = fields.get("C", b"").decode("latin-1")
        self.dest = fields.get("D", b"").decode("latin-1")
        self.source = fields.get("S", b"").decode("latin-1")
        self.author = fields.get("A", b"").decode("latin-1")
        self.data = data

    @property
    def text(self):
        return self.data.rstrip(b"\0").decode("latin-1")

    def __repr__(self):
        return "Frame(%s %s<-%s %r)" % (self.type, self.dest, self.source, self.data[:60])


def parse_frame(raw):
    """The parsed frame, or None when it is bad."""
    if len(raw) < 12:
        return None
    length, seq, piece = struct.unpack_from("<iII", raw, 0)
    if length <= 0:
        return None
    if piece != 0 and (piece & 0x7FFFFFFF) > 30:
        return None
    fields = {}
    pos = 12
    count = 0
    data = None
    while count < LETTERED_LIMIT:
        window = raw[pos:pos + LETTERED_LIMIT - count]
        lf = window.find(b"\n")
        if lf < 0:
            return None
        letter = window[:1]
        if letter in (b"A", b"C", b"D", b"S"):
            fields[letter.decode()] = bytes(window[1:lf])
            count += lf + 1
            pos += lf + 1
        elif letter == b"N":
            if lf != 1:
                return None
            start = pos + 2
            if start + length != len(raw):
                return None
            data = bytes(raw[start:])
            break
        else:
            return None
    if data is None:
        return None
    if not fields.get("S") or not fields.get("C") or not fields.get("D"):
        return None
    return Frame(length, seq, piece, fields, data)


# --- the two datagrams outside the link ---------------------------------------

def build_login(login, password, rng=None):
    """(66-byte login datagram, session word)."""
    rng = rng or random.Random()
    key = make_key(login, password)
    r1 = rng.randrange(32768)
    r2 = rng.randrange(32768)
    words = [(i + 2 * r1 + (r2 << 16)) & 0xFFFFFFFF for i in range(7)]
    total = sum(words) & 0xFFFFFFFF
    block = scramble(key, struct.pack("<7I", *words))
    sw = struct.unpack("<7I", block)
    check = (sw[0] + sw[1]) & 0xFFFFFFFF
    name = _b(login) + b"\0"
    name = (name + b"\0" * 28)[:28]
    nw = struct.unpack("<7I", name)
    name = struct.pack("<7I", *[nw[i] ^ sw[i] for i in range(7)])
    datagram = struct.pack("<II", check, total) + block + name + b"\0\0"
    assert len(datagram) == LOGIN_DATAGRAM_SIZE
    return datagram, words[0]


def restore_drop(datagram):
    """The text of a drop notice, or None when it is not one."""
    if len(datagram) < 12 or struct.unpack_from("<I", datagram, 0)[0] != 0:
        return None
    area = bytearray(datagram[4:])
    for i in range(min(COMPLEMENTED, len(area))):
        area[i] ^= 0xFF
    text = bytes(area).split(b"\0", 1)[0].decode("latin-1")
    return text if text.startswith("drop ") else None


# --- one node with one server --------------------------------------------------

class Received:
    """One datagram as it came from the server."""

    def __init__(self, raw, at):
        self.raw = raw
        self.at = at
        self.word, self.seq, self.ack = struct.unpack_from("<III", raw, 0)
        self.flags = self.word & FLAG_BITS
        self.payload = raw[12:]


class Peer:
    def __init__(self, port, login, password, host_id=1, kind_mark=None):
        self.server = ("127.0.0.1", port)
        self.login = login
        self.password = password
        self.host_id = host_id
        self.key = make_key(login, password)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.rng = random.Random()
        self.msg_seq = self.rng.randrange(1 << 30)
        self.reset_link(0)
        self.state = "idle"
        self.session = 0
        self.name = "-"
        self.controls = []     # control texts from the server, in order
        self.inbox = []        # other frames, in order
        self.presence = []
        self.datagrams = []    # every link datagram received
        self.others = []       # datagrams that did not carry our session word
        self.dropped = []      # data datagrams thrown away on purpose
        self.drop_filter = None  # callable(Received) -> True to lose it
        self.auto_ack = True
        self.auto_ask = True
        self.answer_controls = True
        self.answer_asks = True
        self.keep_alive = True
        self.last_sent = time.monotonic()

    # ---- link state
    def reset_link(self, word):
        self.header = word & ~FLAG_BITS & 0xFFFFFFFF
        self.send_seq = 1
        self.recv_seq = 1
        self.acked_seq = 0
        self.sent = []     # [seq, datagram] not yet acknowledged
        self.held = {}     # seq -> Received, early frames
        self.hole_asked = None
        self.closed = False

    def close(self):
        self.sock.close()

    def _send_raw(self, datagram):
        self.sock.sendto(datagram, self.server)
        self.last_sent = time.monotonic()

    def send_control(self, flags, seq=None):
        seq = self.send_seq if seq is None else seq
        self._send_raw(struct.pack("<III", self.header | flags | ACK, seq, self.recv_seq))

    def send_frame_raw(self, frame, urgent=False, transmit=True):
        """Stamps a frame as the next data datagram; returns (seq, datagram)."""
        body = scramble(self.key, frame)
        if urgent:
            dg = struct.pack("<III", self.header | URG | ACK, self.send_seq, self.recv_seq) + body
            self._send_raw(dg)
            return None, dg
        seq = self.send_seq
        dg = struct.pack("<III", self.header | ACK, seq, self.recv_seq) + body
        self.sent.append([seq, dg])
        self.send_seq = (self.send_seq + len(body)) & 0xFFFFFFFF
        if transmit:
            self._send_raw(dg)
        return seq, dg

    def transmit(self, seq):
        for s, dg in self.sent:
            if s == seq:
                # A repeat carries a fresh acknowledgement.
                dg = dg[:8] + struct.pack("<I", self.recv_seq) + dg[12:]
                self._send_raw(dg)
                return True
        return False

    def next_seq(self):
        self.msg_seq = (self.msg_seq + 1) & 0xFFFFFFFF
        return self.msg_seq

    def send(self, type_, dest, data, author="", urgent=False, transmit=True):
        frame = build_frame(type_, dest, self.name, data, self.next_seq(), 0, author)
        return self.send_frame_raw(frame, urgent, transmit)

    def send_split(self, type_, dest, data):
        """A long message as pieces of 1280 bytes, the last piece first."""
        data = _b(data)
        n = max(1, (len(data) + PIECE_SIZE - 1) // PIECE_SIZE)
        for k in range(n, 0, -1):
            piece = k | 0x80000000 if k == n else k
            chunk = data[(k - 1) * PIECE_SIZE:k * PIECE_SIZE]
            self.send_frame_raw(build_frame(type_, dest, self.name, chunk,
                                            self.next_seq(), piece))

    def send_net(self, text):
        return self.send("_Net", "_Net", text)

    # ---- login
    def send_login(self, password=None):
        dg, word = build_login(self.login, self.password if password is None else password,
                               self.rng)
        self.session = word
        self.header = word & ~FLAG_BITS & 0xFFFFFFFF
        self.state = "waiting"
        self._send_raw(dg)

    # ---- receiving
    def pump(self, seconds, until=None):
        """Handles datagrams for at most `seconds`; stops early when until()."""
        end = time.monotonic() + seconds
        while True:
            if until is not None and until():
                return True
            left = end - time.monotonic()
            if left <= 0:
                return until() if until is not None else True
            self.sock.settimeout(min(left, 0.2))
            try:
                raw, addr = self.sock.recvfrom(40000)
            except socket.timeout:
                raw = None
            if raw is not None and addr == self.server:
                self._datagram(raw)
            # Keep the server's dead-peer clock from running out.
            if self.state == "open" and self.keep_alive \
                    and time.monotonic() - self.last_sent > 3:
                self.send_control(0)

    def _datagram(self, raw):
        if len(raw) < 12:
            return
        word = struct.unpack_from("<I", raw, 0)[0]
        if (word & ~FLAG_BITS & 0xFFFFFFFF) != (self.session & ~FLAG_BITS & 0xFFFFFFFF) \
                or self.state == "idle":
            self.others.append(raw)
            return
        if self.state == "waiting":
            self.reset_link(word)
            self.state = "open"
            self.send_net("version %s" % VERSION_TEXT)
        d = Received(raw, time.monotonic())
        self.datagrams.append(d)
        if self.drop_filter is not None and d.payload and not (d.flags & URG) \
                and self.drop_filter(d):
            self.dropped.append(d)
            return
        if d.flags & ACK:
            if seq_after(d.ack, self.acked_seq):
                self.acked_seq = d.ack
                self.sent = [e for e in self.sent if not seq_after(self.acked_seq, e[0])]
        if d.flags & RESERVED:
            return
        if d.flags & ASK and self.answer_asks:
            self.transmit(d.seq)
        if d.flags & FIN:
            self.closed = True
            self.state = "closed"
            return
        if not d.payload:
            return
        if d.flags & URG:
            self._deliver(d)
            return
        if d.seq == self.recv_seq:
            self._in_order(d)
            while self.recv_seq in self.held:
                self._in_order(self.held.pop(self.recv_seq))
            self.hole_asked = None
            if self.held and self.auto_ask:
                self._ask()
        elif seq_after(d.seq, self.recv_seq):
            self.held[d.seq] = d
            if self.auto_ask and self.hole_asked != self.recv_seq:
                self._ask()
            return
        if self.auto_ack:
            self.send_control(0)

    def _ask(self):
        self.hole_asked = self.recv_seq
        self.send_control(ASK, self.recv_seq)

    def _in_order(self, d):
        self.recv_seq = (self.recv_seq + len(d.payload)) & 0xFFFFFFFF
        self._deliver(d)

    def _deliver(self, d):
        frame = parse_frame(scramble(self.key, d.payload))
        if frame is None:
            return
        if frame.source == "_Net" and frame.type == "_Net":
            self._control(frame.text)
        else:
            self.inbox.append(frame)

    def _control(self, text):
        self.controls.append(text)
        if not self.answer_controls:
            return
        if text.startswith("youre "):
            self.name = text[6:]
            self.send("_Net", "_Net", b"attach\0")
        elif text.startswith("attached"):
            self.presence = text[len("attached"):].split()
        elif text.startswith("detach"):
            gone = text[len("detach"):].strip()
            self.presence = [n for n in self.presence if n != gone]
        elif text.startswith("name "):
            self.send_net("hostid %d" % self.host_id)

    # ---- helpers for tests
    def finish(self):
        if self.state == "open":
            self.send_control(FIN)
        self.state = "closed"

    def wait_frame(self, seconds, match):
        found = []

        def look():
            for f in self.inbox:
                if match(f):
                    found.append(f)
                    return True
            return False
        self.pump(seconds, look)
        if found:
            self.inbox.remove(found[0])
            return found[0]
        return None

    def wait_control(self, seconds, prefix, start=0):
        def look():
            return any(t.startswith(prefix) for t in self.controls[start:])
        if self.pump(seconds, look):
            return [t for t in self.controls[start:] if t.startswith(prefix)][0]
        return None
