"""The real netserver program against the independent Python peer.

Usage: interop_test.py PATH-TO-NETSRV [unittest options]

Every test starts the program in a fresh run folder under /tmp (a link
named netsrv beside netsrv.ini and netsrv.xml), talks to it over 127.0.0.1
only and ends it by its pid.
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer as P  # noqa: E402

NETSRV = None
NODE = None  # a node program built on the library (optional)
REPAIR = True  # the link's repair scheme on both ends (QV_LINK_REPAIR)
WAIT = 10.0  # seconds any single expected event may take

SERVER = "plant7"
REGISTRY = (
    ("Arm", (("login", "op1"), ("pass", "op1-pw"), ("admin", "true"),
             ("cdc", "rw"), ("ctl", "rw"), ("mask", "all"), ("ctlprio", "1"))),
    ("Arm", (("login", "eng2"), ("pass", "eng2-pw"), ("ctl", "r"),
             ("mask", "view"))),
    ("Abonent", (("login", "pump1"), ("pass", "pump1-pw"), ("IP", "127.0.0.1"))),
    ("Abonent", (("login", "pump2"), ("pass", "pump2-pw"))),
    ("Arm", (("login", "far3"), ("pass", "far3-pw"), ("IP", "10.9.9.9/32"))),
    # Key edge cases: a work text of exactly 50, and one pair past 50.
    ("Abonent", (("login", "k"), ("pass", "p"))),
    ("Abonent", (("login", "Long_login_of_27_characters"),
                 ("pass", "and-a-password-of-30-characters"[:30]))),
)
PASSWORDS = {attrs[0][1]: attrs[1][1] for _, attrs in REGISTRY}


def registry_xml():
    lines = ["<NodeConfig>"]
    for element, attrs in REGISTRY:
        lines.append("  <%s %s/>" % (element, " ".join('%s="%s"' % a for a in attrs)))
    lines.append("</NodeConfig>")
    return "\n".join(lines) + "\n"


def registry_checksum():
    crc = 0
    for _, attrs in REGISTRY:
        for name, value in attrs:
            crc = P.crc16(crc, (name + value).encode())
    return crc


def expected_rights(login):
    """Rights and mask text as the registry rules give them."""
    for element, attrs in REGISTRY:
        a = dict(attrs)
        if a["login"] != login:
            continue
        if element == "Abonent":
            return -1, ""
        rights = 0
        mask = ""
        if a.get("admin") == "true":
            rights |= 1
        for i, cls in enumerate(("cdc", "ctl", "dkf", "alm")):
            v = a.get(cls, "")
            if "r" in v:
                rights |= 4 << (2 * i)
            if "w" in v:
                rights |= 8 << (2 * i)
        if "mask" in a:
            mask = a["mask"]
        if "ctlprio" in a:
            mask += " " + a["ctlprio"]
        return rights, mask
    raise KeyError(login)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    """The netserver program in its own run folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qv", dir="/tmp")
        self.port = free_port()
        os.symlink(NETSRV, os.path.join(self.dir, "netsrv"))
        with open(os.path.join(self.dir, "netsrv.ini"), "w") as f:
            f.write("net_server on\nname %s\nport %d\n" % (SERVER, self.port))
            if not REPAIR:
                f.write("link_repair off\n")
        with open(os.path.join(self.dir, "netsrv.xml"), "w") as f:
            f.write(registry_xml())
        self.err = open(os.path.join(self.dir, "stderr"), "wb")
        env = dict(os.environ, TZ="UTC")
        self.proc = subprocess.Popen([os.path.join(self.dir, "netsrv"), "+v"],
                                     cwd=self.dir, stdout=self.err,
                                     stderr=subprocess.STDOUT, env=env)
        if not self.wait_log("Bind on port: %d" % self.port):
            out = self.output()
            self.stop()
            raise RuntimeError("netsrv did not start:\n" + out)

    def output(self):
        text = ""
        for name in sorted(os.listdir(self.dir)):
            path = os.path.join(self.dir, name)
            if name == "stderr" or name.endswith(".log"):
                with open(path, "rb") as f:
                    text += f.read().decode("latin-1")
        return text

    def wait_log(self, text, seconds=WAIT):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.output():
                return True
            if self.proc.poll() is not None:
                return text in self.output()
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def scramble_payload(p, d):
    """The clear frame of a datagram the peer received."""
    return P.scramble(p.key, d.payload)


class InteropTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        out = self.server.output()
        self.server.stop()
        # A sanitizer build reports faults on its standard error.
        for fault in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
            self.assertNotIn(fault, out)

    def restart(self):
        out = self.server.output()
        self.server.stop()
        self.assertNotIn("AddressSanitizer", out)
        self.server = Server()

    def peer(self, login, host_id=1, password=None):
        p = P.Peer(self.server.port, login, password or PASSWORDS[login], host_id)
        self.peers.append(p)
        return p

    def attach(self, login, host_id=1):
        """A peer that has gone through the whole login dialogue."""
        p = self.peer(login, host_id)
        p.send_login()
        self.assertTrue(p.pump(WAIT, lambda: p.name != "-" and any(
            t.startswith("attached") for t in p.controls)),
            "%s not attached: %r\n%s" % (login, p.controls, self.server.output()))
        return p

    def full_name(self, login, host_id):
        mark = "#" if expected_rights(login)[0] == -1 else "!"
        return login + mark + P.host_code(host_id)

    def link_stats(self, admin, login):
        """The send statistics of `login`'s link from "sys astat" (which
        also sets them back to 0)."""
        admin.send("sys", "_Net", b"astat")
        f = admin.wait_frame(WAIT, lambda f: f.type == "synfo" and
                             f.text.startswith("Ok astat"))
        self.assertIsNotNone(f)
        m = re.search(r"^: %s \d+ s: all=(-?\d+) rp=(-?\d+) ac=(-?\d+) psh=(-?\d+)"
                      % login, f.text, re.M)
        self.assertIsNotNone(m, f.text)
        return dict(zip(("all", "rp", "ac", "psh"), map(int, m.groups())))

    # ------------------------------------------------------------------
    def test_login_dialogue_gives_texts_names_and_presence(self):
        before = int(time.time())
        op = self.attach("op1", host_id=0x123456)
        after = int(time.time())
        rights, mask = expected_rights("op1")
        # The first three messages of the link, in this order and exactly.
        self.assertEqual(op.controls[0], "version " + P.VERSION_TEXT)
        self.assertEqual(op.controls[1], "name %s %d %4X %s" % (
            SERVER, rights, registry_checksum(), mask))
        m = re.fullmatch(r"time (\d+)", op.controls[2])
        self.assertIsNotNone(m, op.controls)
        self.assertTrue(before - 2 <= int(m.group(1)) <= after + 2)
        # The server's first datagram opened the link with our session word.
        first = op.datagrams[0]
        self.assertEqual(first.word & ~P.FLAG_BITS, op.session & ~P.FLAG_BITS & 0xFFFFFFFF)
        self.assertEqual(first.seq, 1)
        self.assertEqual(first.flags, P.ACK)
        # hostid 0x123456 -> bytes 56 34 12 -> host code.
        me = "op1!" + P.host_code(0x123456)
        self.assertEqual(op.controls[3], "youre " + me)
        self.assertEqual(op.controls[4], "attached " + me)
        self.assertEqual(op.name, me)
        self.assertIn("Registered: op1 from 127.0.0.1", self.server.output())

        # A plain abonent with all rights: -1, an empty mask, '#'.
        pump = self.attach("pump1", host_id=1)
        self.assertEqual(pump.controls[1], "name %s -1 %4X " % (SERVER, registry_checksum()))
        self.assertEqual(pump.name, "pump1#AQA")
        # Both get the list in the set's order (the older session first).
        both = "attached %s pump1#AQA" % me
        self.assertEqual(pump.controls[-1], both)
        self.assertEqual(op.wait_control(WAIT, both), both)
        self.assertEqual(op.presence, [me, "pump1#AQA"])

        # A finish from one peer is told to the other as "detach".
        start = len(op.controls)
        pump.finish()
        self.assertEqual(op.wait_control(WAIT, "detach", start), "detach pump1#AQA")
        self.assertEqual(op.presence, [me])
        self.assertTrue(self.server.wait_log("[error]: pump1: Closed by remote"),
                        self.server.output())
        # The closed record is listed as such, and it may log in again.
        op.send("sys", "_Net", b"abons")
        f = op.wait_frame(WAIT, lambda f: f.text.startswith("Ok abons"))
        self.assertIsNotNone(f)
        self.assertRegex(f.text, r"\n:    pump1 CLOSED        127\.0\.0\.1:%d "
                         % pump.sock.getsockname()[1])
        back = self.attach("pump1", host_id=1)
        self.assertEqual(back.controls[-1], "attached %s pump1#AQA" % me)

    def test_messages_route_by_name_prefix_and_broadcast(self):
        op = self.attach("op1", host_id=1)
        pump = self.attach("pump1", host_id=2)
        pump2 = self.attach("pump2", host_id=3)
        op.pump(0.3)
        cases = [
            # sender, type, destination, receivers
            (pump, "ctl", "op1", [op]),
            (pump, "ctl", "op1!AQA", [op]),
            (op, "ctl", "pump1", [pump]),
            (op, "cdc", "pump*", [pump, pump2]),
            (pump, "xyz", "pump*", [pump, pump2]),  # the sender matches too
            (pump, "ctl", "*", [op]),               # workstations only, not the sender
            (op, "ctl", "*", []),
            (op, "ctl", "9abc", []),                # a digit reaches nobody
            (op, "ctl", "nobody", []),
            (pump, "ctl", "op1!", [op]),            # the start of a full name
            (pump, "ctl", "op", []),                # a word is a whole login
            (op, "ctl", "\xe9abc", []),             # a byte above 127
        ]
        everyone = [op, pump, pump2]
        for n, (sender, type_, dest, receivers) in enumerate(cases):
            data = ("case %d to %s" % (n, dest)).encode()
            sender.send(type_, dest, data, author="auth%d" % n)
            for r in receivers:
                f = r.wait_frame(WAIT, lambda f: f.data == data)
                self.assertIsNotNone(f, "case %d: %s got nothing" % (n, r.login))
                self.assertEqual((f.type, f.dest, f.source, f.author),
                                 (type_, dest, sender.name, "auth%d" % n))
            # Nobody else gets it (let the server pass a little).
            for p in everyone:
                p.pump(0.2)
            for p in everyone:
                self.assertFalse([f for f in p.inbox if f.data == data],
                                 "case %d: %s got it" % (n, p.login))

    def test_workstation_rights_rule_and_read_bits(self):
        eng = self.attach("eng2", host_id=4)
        op = self.attach("op1", host_id=5)
        pump = self.attach("pump1", host_id=6)
        # eng2 may not write "ctl": dropped without a word.
        eng.send("ctl", "pump1", b"from eng")
        # "sys" needs admin, "Flw" cfgwrite, from workstations only.
        eng.send("sys", "pump1", b"boottime")
        op.send("Flw", "pump1", b"no cfgwrite")
        op.send("sys", "pump1", b"admin may")
        pump.send("sys", "op1", b"abonent may")
        self.assertIsNotNone(pump.wait_frame(WAIT, lambda f: f.data == b"admin may"))
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.data == b"abonent may"))
        # pump1 broadcasts "cdc": op1 reads cdc, eng2 does not.
        pump.send("cdc", "*", b"cdc for all")
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.data == b"cdc for all"))
        # a "ctl" broadcast reaches both workstations (eng2 reads ctl).
        pump.send("ctl", "*", b"ctl for all")
        self.assertIsNotNone(eng.wait_frame(WAIT, lambda f: f.data == b"ctl for all"))
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.data == b"ctl for all"))
        for p in (eng, op, pump):
            p.pump(0.3)
        for data in (b"from eng", b"boottime", b"no cfgwrite"):
            self.assertFalse([f for f in pump.inbox if f.data == data], data)
        self.assertFalse([f for f in eng.inbox if f.data == b"cdc for all"])
        # A non-admin workstation is refused every "sys" command.
        eng.send("sys", "_Net", b"astat")
        f = eng.wait_frame(WAIT, lambda f: f.type == "synfo")
        self.assertIsNotNone(f)
        self.assertEqual(f.text, "?astat: access_dinied")

    def test_server_answers_echo_version_info_astat_abons(self):
        op = self.attach("op1", host_id=1)
        pump = self.attach("pump1", host_id=2)

        def answer(p, type_, text, kind="synfo"):
            p.send(type_, "_Net", text)
            f = p.wait_frame(WAIT, lambda f: f.type == kind)
            self.assertIsNotNone(f, "no answer to %r" % text)
            self.assertEqual(f.source, SERVER + ":")
            self.assertEqual(f.dest, p.login)
            return f.text

        self.assertEqual(answer(op, "_Net", "echo   hello there"), "hello there")
        self.assertEqual(answer(pump, "_Net", "echo x"), "x")
        self.assertEqual(answer(op, "sys", "version"), "Ok version: " + P.VERSION_TEXT)
        self.assertEqual(answer(op, "sys", "nonsense 1"), "?unknown: nonsense 1")
        op.send_net("info look: 100% here")
        self.assertTrue(self.server.wait_log(" [info]: look: 100% here"),
                        self.server.output())

        astat = answer(op, "sys", "astat")
        lines = astat.split("\n")
        self.assertEqual(lines[0], "Ok astat :")
        self.assertTrue(astat.endswith(":.\n"), astat)
        body = lines[1:-2]
        self.assertEqual([l.split()[1] for l in body], ["op1", "pump1"], astat)
        for l in body:
            self.assertRegex(l, r"^: \w+ \d+ s: all=-?\d+ rp=-?\d+ ac=-?\d+ psh=-?\d+"
                                r" ,r: all=-?\d+ rp=-?\d+ ac=-?\d+ hol=-?\d+$")

        pump_port = pump.sock.getsockname()[1]
        op_port = op.sock.getsockname()[1]
        time_re = r"\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d"
        abons = answer(pump, "sys", "abons")
        self.assertRegex(abons, "^Ok abons :\n"
                         ": %8s CONNECT %15s:%u %s %x\n"
                         ": %8s CONNECT %15s:%u %s 0\n:\\.\n$" % (
                             "op1", "127.0.0.1", op_port, time_re, expected_rights("op1")[0],
                             "pump1", "127.0.0.1", pump_port, time_re))
        everyone = answer(pump, "sys", "abons all")
        self.assertIn(": %8s CLOSED  %15s:0 01.01.1970 00:00:00 %x\n" % (
            "eng2", "0.0.0.0", expected_rights("eng2")[0]), everyone)
        self.assertIn(": %8s CLOSED  %15s:0 01.01.1970 00:00:00 0\n" % (
            "pump2", "0.0.0.0"), everyone)

    def test_refusals_come_as_drop_notices(self):
        cases = [
            ("op1", "bad-pw", "Wrong password: op1 on: 127.0.0.1"),
            ("ghost", "x", "Unknown host: ghost on: 127.0.0.1"),
            ("far3", "far3-pw", "IP denied: far3 on: 127.0.0.1"),
        ]
        # One refusal is answered per 25 s per server: one server for each.
        for n, (login, password, reason) in enumerate(cases):
            if n:
                self.restart()
            p = self.peer(login, password=password)
            p.send_login()
            self.assertTrue(p.pump(WAIT, lambda: p.others), self.server.output())
            text = P.restore_drop(p.others[0])
            self.assertIsNotNone(text)
            self.assertTrue(text.startswith("drop %s %s" % (SERVER, reason)), text)
            # The datagram: zero word, the text, its NUL and room to n + 20.
            self.assertEqual(len(p.others[0]), len(text) + 20)
            self.assertEqual(p.state, "waiting")
            self.assertTrue(self.server.wait_log("[error]: " + reason))

    def test_link_acknowledges_repeats_and_keeps_alive(self):
        op = self.attach("op1", host_id=1)
        pump = self.attach("pump1", host_id=2)
        op.pump(0.5)

        # 1. Our data are acknowledged: the ack reaches our next seq.
        seq, _ = op.send("_Net", "_Net", b"echo ack me")
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.text == "ack me"))
        self.assertTrue(op.pump(WAIT, lambda: not op.sent), op.sent)
        self.assertEqual(op.acked_seq, op.send_seq)

        # 2. A lost datagram of the server is repeated by time-out when
        #    nobody asks for it.
        lost = []
        op.auto_ask = False
        op.drop_filter = lambda d: not lost and not lost.append(d.seq)
        pump.send("ctl", "op1", b"lost once")
        f = op.wait_frame(WAIT, lambda f: f.data == b"lost once")
        self.assertIsNotNone(f, op.dropped)
        self.assertEqual(len(op.dropped), 1)
        again = [d for d in op.datagrams if d.seq == lost[0] and d.payload]
        if REPAIR:
            # The repair scheme repeats sooner, maybe more than once: the
            # extra ones are dropped as duplicates.
            self.assertGreaterEqual(len(again), 2)
        else:
            self.assertEqual(len(again), 2)
        self.assertTrue(all(d.payload == again[0].payload for d in again))
        self.assertEqual(again[1].flags, P.ACK)
        if not REPAIR:
            # The server counts it as a repeat by time-out.
            self.assertGreaterEqual(self.link_stats(pump, "op1")["rp"], 1)

        # 3. A lost datagram followed by another: the later one is held,
        #    our request (flags 12) brings the lost one back, both arrive
        #    in order.
        op.auto_ask = True
        lost.clear()
        op.drop_filter = lambda d: not lost and not lost.append(d.seq)
        pump.send("ctl", "op1", b"first")
        pump.send("ctl", "op1", b"second")
        self.assertTrue(op.pump(WAIT, lambda: len(
            [f for f in op.inbox if f.data in (b"first", b"second")]) == 2), op.inbox)
        got = [f.data for f in op.inbox if f.data in (b"first", b"second")]
        self.assertEqual(got, [b"first", b"second"])
        # It was our request that brought it back, not the time-out.
        stats = self.link_stats(pump, "op1")
        self.assertEqual(stats["rp"], 0, stats)
        self.assertGreaterEqual(stats["psh"], 1, stats)
        op.inbox.clear()
        op.drop_filter = None

        # 4. Our own hole: send the second frame before the first; the
        #    server asks for the first (ASK + ACK, seq of the missing one),
        #    then routes both in order once it comes.
        mark = len(op.datagrams)
        s1, _ = op.send("ctl", "pump1", b"one", transmit=False)
        op.send("ctl", "pump1", b"two")
        # The server's request is answered by the peer's link itself.
        self.assertTrue(op.pump(WAIT, lambda: any(
            d.flags == P.ASK | P.ACK for d in op.datagrams[mark:])))
        asks = [d for d in op.datagrams[mark:] if d.flags == P.ASK | P.ACK]
        self.assertTrue(asks, [(d.flags, d.seq) for d in op.datagrams[mark:]])
        self.assertEqual(asks[0].seq, s1)
        self.assertEqual(len(asks[0].raw), 12)
        self.assertTrue(pump.pump(WAIT, lambda: len(
            [f for f in pump.inbox if f.data in (b"one", b"two")]) == 2), pump.inbox)
        self.assertEqual([f.data for f in pump.inbox if f.data in (b"one", b"two")],
                         [b"one", b"two"])

        # 5. Quiet link: once everything is acknowledged and the tick's
        #    acknowledgement has passed, the server's next datagram is a
        #    bare acknowledgement sent as a keep-alive (12 bytes, ACK
        #    alone, seq = its next seq, ack = ours).
        self.assertTrue(op.pump(WAIT, lambda: not op.sent))
        op.pump(1.5)
        mark = len(op.datagrams)
        self.assertTrue(op.pump(12, lambda: len(op.datagrams) > mark))
        ka = op.datagrams[mark]
        self.assertEqual((len(ka.raw), ka.flags), (12, P.ACK))
        self.assertEqual(ka.ack, op.send_seq)
        self.assertEqual(ka.seq, op.recv_seq)

        # 6. An urgent frame goes outside the sequence both ways: the server
        #    passes it on with URG + ACK, and our next ordinary frame, which
        #    reuses the same seq, is still taken as the next in order.
        seq_before = op.send_seq
        op.send("ctl", "pump1", b"urgent one", urgent=True)
        self.assertEqual(op.send_seq, seq_before)
        f = pump.wait_frame(WAIT, lambda f: f.data == b"urgent one")
        self.assertIsNotNone(f)
        urgent = [d for d in pump.datagrams if d.flags == P.URG | P.ACK]
        self.assertEqual(len(urgent), 1)
        op.send("ctl", "pump1", b"after urgent")
        self.assertIsNotNone(pump.wait_frame(WAIT, lambda f: f.data == b"after urgent"))

    def test_node_program_on_the_library_talks_to_the_python_peer(self):
        if NODE is None:
            self.skipTest("no node program given")
        op = self.attach("op1", host_id=1)
        node_name = "pump1#" + P.host_code(7)
        long_text = bytes(ord("A") + i % 26 for i in range(3000))
        node = subprocess.Popen(
            [NODE, "pump1", PASSWORDS["pump1"], str(self.server.port), "7", "1",
             "w|op1!AQA", "s|op1|ctl|hello from C", "u|op1|ctl|urgent from C",
             "p|4000"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.server.dir,
            env=dict(os.environ, TZ="UTC"))
        try:
            f = op.wait_frame(WAIT + 5, lambda f: f.data == b"hello from C")
            self.assertIsNotNone(f, self.server.output())
            self.assertEqual((f.type, f.dest, f.source), ("ctl", "op1", node_name))
            self.assertIn(node_name, op.presence)
            f = op.wait_frame(WAIT, lambda f: f.data == b"urgent from C")
            self.assertIsNotNone(f)
            self.assertTrue([d for d in op.datagrams if d.flags == P.URG | P.ACK])
            op.send("ctl", "pump1", b"hello from py")
            # The node answers commands to the sender, through the server.
            op.send("sys", "pump1", b"version")
            f = op.wait_frame(WAIT, lambda f: f.type == "synfo")
            self.assertIsNotNone(f)
            self.assertEqual((f.text, f.source, f.dest),
                             ("Ok version: " + P.VERSION_TEXT, node_name, "op1!AQA"))
            op.send_split("ctl", "pump1", long_text)
            start = len(op.controls)
            self.assertEqual(op.wait_control(WAIT + 5, "detach", start),
                             "detach " + node_name)
            out = node.communicate(timeout=WAIT)[0].decode("latin-1")
        finally:
            if node.poll() is None:
                os.kill(node.pid, signal.SIGKILL)
                node.wait()
        lines = out.splitlines()
        appeared = [l.split()[1:] for l in lines if l.startswith("K8 ")]
        self.assertTrue(any("op1!AQA" in names for names in appeared), out)
        self.assertIn("M ctl|op1!AQA|pump1||13|hello from py", lines, out)
        self.assertIn("M ctl|op1!AQA|pump1||3000|" + long_text.decode(), lines, out)
        self.assertEqual(lines[-1], "end", out)

    def test_malformed_logins_are_dropped_without_a_word(self):
        good, _ = P.build_login("ghost", "x")
        empty, _ = P.build_login("", "x")
        wrong_check = bytearray(good)
        wrong_check[0] ^= 1
        p = self.peer("op1")
        p.session = 0xABCDE0  # no link: every answer lands in p.others
        for dg in (good[:65], good + b"\0", bytes(wrong_check), empty):
            p._send_raw(bytes(dg))
        p.state = "waiting"
        p.pump(1.0)
        self.assertEqual(p.others, [])
        self.assertNotIn("ghost", self.server.output())
        # The refusal clock did not move: the first real refusal is answered.
        p._send_raw(good)
        self.assertTrue(p.pump(WAIT, lambda: p.others))
        self.assertTrue(P.restore_drop(p.others[0]).startswith(
            "drop %s Unknown host: ghost on: 127.0.0.1" % SERVER))

    def test_long_login_names_fit_or_are_refused_safely(self):
        # 27 characters and a NUL fill the field exactly; 28 leave no NUL,
        # which may be cut at the field or dropped (both are acceptable).
        # One server each, for the refusal clock.
        for n, login in enumerate(("g" * 27, "h" * 28)):
            if n:
                self.restart()
            p = self.peer("op1")
            dg, _ = P.build_login(login, "x")
            p.state = "waiting"
            p.session = 0xABCDE0
            p._send_raw(dg)
            p.pump(2.0, lambda: p.others)
            self.assertIsNone(self.server.proc.poll())
            if len(login) == 27:
                self.assertTrue(p.others)
                self.assertTrue(P.restore_drop(p.others[0]).startswith(
                    "drop %s Unknown host: %s on: " % (SERVER, login)))
            elif p.others:
                self.assertTrue(P.restore_drop(p.others[0]).startswith(
                    "drop %s Unknown host: %s on: " % (SERVER, login)))

    def test_second_login_of_an_open_session_is_refused(self):
        op = self.attach("op1", host_id=1)
        again = self.peer("op1")
        again.send_login()
        self.assertTrue(again.pump(WAIT, lambda: again.others))
        text = P.restore_drop(again.others[0])
        self.assertEqual(text, "drop %s Already connected: op1 on: 127.0.0.1,new on 127.0.0.1"
                         % SERVER)
        # The open session goes on.
        op.send_net("echo still here")
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.text == "still here"))

    def test_plain_abonent_with_wrong_password_gets_no_notice(self):
        p = self.peer("pump2", password="wrong")
        p.send_login()
        self.assertTrue(self.server.wait_log(
            "[error]: Wrong password: pump2 on: 127.0.0.1"), self.server.output())
        p.pump(1.0)
        self.assertEqual(p.others, [])

    def test_hostid_forms_and_split_answers(self):
        # "hostid" without argument is ignored; "abc" reads as 0.
        op = self.peer("op1")
        op.answer_controls = False
        op.send_login()
        self.assertTrue(op.pump(WAIT, lambda: len(op.controls) >= 3))
        op.send_net("hostid")
        op.pump(1.0)
        self.assertEqual(len(op.controls), 3, op.controls)
        op.send_net("hostid abc")
        self.assertEqual(op.wait_control(WAIT, "youre"), "youre op1!AAA")

        # "echo" alone: a frame with 0 data bytes, which a receiver calls bad.
        mark = len(op.datagrams)
        op.name = "op1!AAA"
        op.send_net("echo")
        self.assertTrue(op.pump(WAIT, lambda: any(d.payload for d in op.datagrams[mark:])))
        raw = scramble_payload(op, [d for d in op.datagrams[mark:] if d.payload][0])
        self.assertEqual(struct.unpack_from("<i", raw, 0)[0], 0)
        self.assertIn(b"Csynfo\n", raw)
        self.assertIsNone(P.parse_frame(raw))

        # 3000 bytes come back in three pieces, the last 440 bytes first.
        text = bytes(ord("a") + i % 26 for i in range(3000))
        mark = len(op.datagrams)
        op.send("_Net", "_Net", b"echo " + text)
        self.assertTrue(op.pump(WAIT, lambda: len(
            [f for f in op.inbox if f.type == "synfo"]) >= 3), op.inbox)
        pieces = [f for f in op.inbox if f.type == "synfo"]
        self.assertEqual([f.piece for f in pieces], [0x80000003, 2, 1])
        self.assertEqual([len(f.data) for f in pieces], [440, 1280, 1280])
        self.assertEqual([f.seq - pieces[0].seq for f in pieces], [0, 1, 2])
        self.assertEqual(pieces[2].data + pieces[1].data + pieces[0].data, text)

    def test_duplicates_are_routed_once(self):
        op = self.attach("op1", host_id=1)
        pump = self.attach("pump1", host_id=2)
        seq, dg = op.send("ctl", "pump1", b"only once")
        self.assertIsNotNone(pump.wait_frame(WAIT, lambda f: f.data == b"only once"))
        self.assertTrue(op.pump(WAIT, lambda: not op.sent))
        op._send_raw(dg)
        op.send("ctl", "pump1", b"marker")
        self.assertIsNotNone(pump.wait_frame(WAIT, lambda f: f.data == b"marker"))
        pump.pump(0.3)
        self.assertFalse([f for f in pump.inbox if f.data == b"only once"])
        # The server counts the duplicate.
        op.send("sys", "_Net", b"astat")
        f = op.wait_frame(WAIT, lambda f: f.text.startswith("Ok astat"))
        m = re.search(r"^: op1 \d+ .* ,r: all=\d+ rp=(\d+) ", f.text, re.M)
        self.assertIsNotNone(m, f.text)
        self.assertGreaterEqual(int(m.group(1)), 1)

    def test_silent_peer_times_out_while_keep_alives_hold_the_other(self):
        op = self.attach("op1", host_id=1)
        pump = self.attach("pump1", host_id=2)
        self.assertTrue(op.pump(WAIT, lambda: "pump1#AgA" in op.presence))
        self.assertTrue(pump.pump(WAIT, lambda: not pump.sent))
        # pump1 falls silent; op1 only sends its bare acknowledgements.
        start = len(op.controls)
        self.assertEqual(op.wait_control(45, "detach", start), "detach pump1#AgA")
        self.assertIn("[error]: Timeout expired for pump1", self.server.output())
        op.send_net("echo alive")
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.text == "alive"))

    def test_readconf_renames_workstations(self):
        op = self.attach("op1", host_id=1)
        pump = self.attach("pump1", host_id=2)
        self.assertTrue(op.pump(WAIT, lambda: "pump1#AgA" in op.presence))
        global REGISTRY
        saved = REGISTRY
        try:
            REGISTRY = tuple(
                (e, tuple((k, "night" if k == "mask" else v) for k, v in a))
                for e, a in saved)
            with open(os.path.join(self.server.dir, "netsrv.xml"), "w") as f:
                f.write(registry_xml())
            rights, mask = expected_rights("op1")
            checksum = registry_checksum()
        finally:
            REGISTRY = saved
        self.assertEqual(mask, "night 1")
        start = len(op.controls)
        pump_start = len(pump.controls)
        op.send("sys", "_Net", b"readconf")
        f = op.wait_frame(WAIT, lambda f: f.type == "synfo")
        self.assertIsNotNone(f)
        self.assertEqual(f.text, "Ok readconf")
        renamed = lambda: [t for t in op.controls[start:]  # noqa: E731
                           if t.startswith(("name ", "masks "))]
        self.assertTrue(op.pump(WAIT, lambda: len(renamed()) >= 2))
        self.assertEqual(renamed(), [
            "name %s %d %4X %s" % (SERVER, rights, checksum, mask),
            "masks %d %4X %s" % (rights, checksum, mask)])
        # Plain abonents are not told.
        pump.pump(0.5)
        self.assertEqual(pump.controls[pump_start:], [])

    def test_link_window_single_request_and_reserved_flag(self):
        op = self.attach("op1", host_id=1)
        pump = self.attach("pump1", host_id=2)
        self.assertTrue(op.pump(WAIT, lambda: "pump1#AgA" in op.presence))
        self.assertTrue(pump.pump(WAIT, lambda: not pump.sent))

        # One request per hole: frames after a missing one, in two bursts,
        # bring one request; the missing frame then lets all through.
        op.answer_asks = False
        mark = len(op.datagrams)
        s1, _ = op.send("ctl", "pump1", b"h1", transmit=False)
        op.send("ctl", "pump1", b"h2")
        op.pump(0.5)
        op.send("ctl", "pump1", b"h3")
        op.pump(0.5)
        asks = [d for d in op.datagrams[mark:] if d.flags & P.ASK]
        if REPAIR:
            # Asked again while it stays open, always for the same frame.
            self.assertTrue(asks)
            self.assertEqual({(d.seq, d.ack) for d in asks}, {(s1, s1)})
        else:
            self.assertEqual([(d.seq, d.ack) for d in asks], [(s1, s1)])
        self.assertTrue(op.transmit(s1))
        self.assertTrue(pump.pump(WAIT, lambda: len(
            [f for f in pump.inbox if f.data[:1] == b"h"]) == 3), pump.inbox)
        self.assertEqual([f.data for f in pump.inbox if f.data[:1] == b"h"],
                         [b"h1", b"h2", b"h3"])
        pump.inbox.clear()
        op.answer_asks = True

        # A datagram with the reserved flag gives its acknowledgement and is
        # dropped; the next frame with the same seq is taken.
        frame = P.build_frame("ctl", "pump1", op.name, b"reserved", op.next_seq())
        op._send_raw(struct.pack("<III", op.header | P.RESERVED | P.ACK, op.send_seq,
                                 op.recv_seq) + P.scramble(op.key, frame))
        op.send("ctl", "pump1", b"after reserved")
        self.assertIsNotNone(pump.wait_frame(WAIT, lambda f: f.data == b"after reserved"))
        pump.pump(0.3)
        self.assertFalse([f for f in pump.inbox if f.data == b"reserved"])

        # The window: with nothing acknowledged, at most 64 frames are in
        # flight; an acknowledgement lets the rest follow.
        pump.auto_ack = False
        pump.keep_alive = False
        mark = len(pump.datagrams)
        for i in range(70):
            op.send("ctl", "pump1", b"w%02d" % i)
            if i % 8 == 7:
                op.pump(0.05)
        fresh = lambda: {d.seq for d in pump.datagrams[mark:]  # noqa: E731
                         if d.payload}
        if REPAIR:
            # Its repeats, unanswered, make the server keep fewer frames in
            # flight, never more than 64; acknowledgements let the rest
            # follow.
            self.assertTrue(pump.pump(WAIT, lambda: len(fresh()) >= 1))
            pump.pump(1.0, lambda: len(fresh()) > 64)
            self.assertLessEqual(len(fresh()), 64)
            end = time.monotonic() + WAIT
            while len(fresh()) < 70 and time.monotonic() < end:
                pump.send_control(0)
                pump.pump(0.2, lambda: len(fresh()) == 70)
            self.assertEqual(len(fresh()), 70)
        else:
            self.assertTrue(pump.pump(WAIT, lambda: len(fresh()) >= 64))
            pump.pump(1.0, lambda: len(fresh()) > 64)
            self.assertEqual(len(fresh()), 64)
            pump.send_control(0)
            self.assertTrue(pump.pump(WAIT, lambda: len(fresh()) == 70),
                            len(fresh()))
        got = [f.data for f in pump.inbox if f.data[:1] == b"w"]
        self.assertEqual(got, [b"w%02d" % i for i in range(70)])

    def test_named_but_unattached_workstation(self):
        op = self.peer("op1", host_id=1)
        op.answer_controls = False
        op.send_login()
        self.assertTrue(op.pump(WAIT, lambda: len(op.controls) >= 3))
        op.send_net("hostid 1")
        self.assertEqual(op.wait_control(WAIT, "youre"), "youre op1!AQA")
        op.name = "op1!AQA"
        # Another node's attach lists every node that has a full name and
        # tells each of them, the one that has not attached included.
        pump = self.attach("pump1", host_id=2)
        self.assertEqual(pump.controls[-1], "attached op1!AQA pump1#AgA")
        self.assertEqual(op.wait_control(WAIT, "attached"), "attached op1!AQA pump1#AgA")
        # No broadcast for it yet, but it is reached by name.
        pump.send("ctl", "*", b"to all")
        pump.send("ctl", "op1", b"by name")
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.data == b"by name"))
        op.pump(0.3)
        self.assertFalse([f for f in op.inbox if f.data == b"to all"])
        # Once attached, broadcasts reach it.
        op.send("_Net", "_Net", b"attach\0")
        self.assertTrue(op.pump(WAIT, lambda: len(
            [t for t in op.controls if t.startswith("attached")]) >= 2))
        pump.send("ctl", "*", b"to all again")
        self.assertIsNotNone(op.wait_frame(WAIT, lambda f: f.data == b"to all again"))


    def test_keys_of_short_and_long_credentials(self):
        for login, host_id in (("k", 9), ("Long_login_of_27_characters", 10)):
            p = self.attach(login, host_id)
            self.assertEqual(p.name, login + "#" + P.host_code(host_id))
            p.send_net("echo key ok %s" % login)
            f = p.wait_frame(WAIT, lambda f: f.type == "synfo")
            self.assertIsNotNone(f)
            self.assertEqual(f.text, "key ok " + login)

class LibraryNodeAgainstPythonServerTest(unittest.TestCase):
    """The library's node side against a server side written in Python."""

    def setUp(self):
        if NODE is None:
            self.skipTest("no node program given")
        # The peer's socket plays the server; its link code serves as is.
        self.srv = P.Peer(0, "pump1", PASSWORDS["pump1"])
        self.srv.name = "_Net"
        self.port = self.srv.sock.getsockname()[1]
        self.node = None
        self.dir = tempfile.mkdtemp(prefix="qv", dir="/tmp")  # the node's run folder

    def tearDown(self):
        if self.node is not None and self.node.poll() is None:
            os.kill(self.node.pid, signal.SIGKILL)
            self.node.wait()
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_node(self, *actions):
        self.node = subprocess.Popen(
            [NODE, "pump1", PASSWORDS["pump1"], str(self.port), "7", "1"] + list(actions),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            cwd=self.dir, env=dict(os.environ, TZ="UTC"))

    def node_output(self):
        return self.node.communicate(timeout=3 * WAIT)[0].decode("latin-1").splitlines()

    def take_login(self):
        """Reads and checks the node's login datagram; (address, word 0)."""
        self.srv.sock.settimeout(WAIT)
        raw, addr = self.srv.sock.recvfrom(4096)
        self.assertEqual(len(raw), P.LOGIN_DATAGRAM_SIZE)
        check, total = struct.unpack_from("<II", raw, 0)
        sw = struct.unpack_from("<7I", raw, 8)
        self.assertEqual(check, (sw[0] + sw[1]) & 0xFFFFFFFF)
        nw = struct.unpack_from("<7I", raw, 36)
        name = struct.pack("<7I", *[nw[i] ^ sw[i] for i in range(7)])
        self.assertEqual(name.split(b"\0")[0], b"pump1")
        words = struct.unpack("<7I", P.scramble(self.srv.key, raw[8:36]))
        self.assertEqual(sum(words) & 0xFFFFFFFF, total)
        # Each word is i + 2*r1 + (r2 << 16) with r1, r2 in 0..32767 (drawn
        # once for all seven words or afresh for each: both readings).
        for i, w in enumerate(words):
            rest = (w - i) & 0xFFFFFFFF
            self.assertEqual(rest & 1, 0, hex(w))
            self.assertLess(rest >> 16, 32768, hex(w))
        return addr, words[0]

    def control(self, text):
        self.srv.send("_Net", "pump1", text)

    def admit(self, *actions, seconds=1):
        """Starts the node and takes it through the dialogue up to "attached"."""
        self.node = subprocess.Popen(
            [NODE, "pump1", PASSWORDS["pump1"], str(self.port), "7", str(seconds)]
            + list(actions), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            cwd=self.dir, env=dict(os.environ, TZ="UTC"))
        addr, word = self.take_login()
        srv = self.srv
        srv.server, srv.session, srv.state = addr, word, "open"
        srv.reset_link(word)
        self.control("version " + P.VERSION_TEXT)
        self.control("name testsrv -1 %4X " % 0x1A2)
        self.control("time %u" % int(time.time()))
        self.assertIsNotNone(srv.wait_frame(WAIT, lambda f: f.data.startswith(b"hostid")))
        self.control("youre pump1#BwA")
        self.assertIsNotNone(srv.wait_frame(WAIT, lambda f: f.data.startswith(b"attach")))
        self.control("attached pump1#BwA op1!AQA")

    def test_node_link_asks_repeats_filters_and_keeps_alive(self):
        self.admit("w|op1!AQA", "p|1500", "s|op1|ctl|late", seconds=10)
        srv = self.srv
        # Our hole: the node asks once for the missing frame.
        srv.answer_asks = False
        mark = len(srv.datagrams)
        s1, _ = srv.send_frame_raw(P.build_frame("ctl", "pump1", "op1!AQA", b"one",
                                                 srv.next_seq()), transmit=False)
        srv.send_frame_raw(P.build_frame("ctl", "pump1", "op1!AQA", b"two",
                                         srv.next_seq()))
        self.assertTrue(srv.pump(WAIT, lambda: any(
            d.flags == P.ASK | P.ACK for d in srv.datagrams[mark:])))
        ask = [d for d in srv.datagrams[mark:] if d.flags & P.ASK][0]
        self.assertEqual((ask.seq, ask.ack, len(ask.raw)), (s1, s1, 12))
        srv.transmit(s1)
        srv.answer_asks = True
        # The same message (same source and number) in a new link frame is
        # taken once.
        dup = P.build_frame("ctl", "pump1", "op1!AQA", b"dup", srv.next_seq())
        srv.send_frame_raw(dup)
        srv.send_frame_raw(dup)
        # The node's frame that we lose comes again by time-out.
        lost = []
        srv.drop_filter = lambda d: not lost and not lost.append(d.seq)
        f = srv.wait_frame(3 * WAIT, lambda f: f.data == b"late")
        self.assertIsNotNone(f)
        self.assertEqual(len(srv.dropped), 1)
        again = [d for d in srv.datagrams if d.seq == lost[0] and d.payload]
        self.assertEqual(len(again), 2)
        srv.drop_filter = None
        # Quiet: the node's keep-alive, a bare acknowledgement.
        self.assertTrue(srv.pump(WAIT, lambda: not srv.sent))
        srv.pump(1.5)
        mark = len(srv.datagrams)
        self.assertTrue(srv.pump(12, lambda: len(srv.datagrams) > mark))
        ka = srv.datagrams[mark]
        self.assertEqual((len(ka.raw), ka.flags, ka.ack), (12, P.ACK, srv.send_seq))
        self.assertTrue(srv.pump(3 * WAIT, lambda: srv.closed))
        lines = self.node_output()
        got = [l for l in lines if l.startswith("M ")]
        self.assertEqual(got, ["M ctl|op1!AQA|pump1||3|one", "M ctl|op1!AQA|pump1||3|two",
                               "M ctl|op1!AQA|pump1||3|dup"], lines)

    def test_node_logs_in_attaches_and_exchanges_messages(self):
        self.start_node("w|op1!AQA", "s|op1|ctl|to op1")
        addr, word = self.take_login()
        srv = self.srv
        srv.server = addr
        srv.session = word
        srv.reset_link(word)
        srv.state = "open"
        self.control("version " + P.VERSION_TEXT)
        self.control("name testsrv -1 %4X " % 0x1A2)
        self.control("time %u" % int(time.time()))
        self.assertIsNotNone(srv.wait_frame(WAIT, lambda f: f.data == (
            "version " + P.VERSION_TEXT).encode() and f.dest == "_Net" and f.type == "_Net"))
        f = srv.wait_frame(WAIT, lambda f: f.data.startswith(b"hostid"))
        self.assertIsNotNone(f)
        self.assertEqual((f.data, f.source), (b"hostid 7", "-"))
        self.control("youre pump1#BwA")
        f = srv.wait_frame(WAIT, lambda f: f.data.startswith(b"attach"))
        self.assertIsNotNone(f)
        self.assertEqual((f.data, f.length, f.source), (b"attach\0", 7, "pump1#BwA"))
        self.control("attached pump1#BwA op1!AQA")
        f = srv.wait_frame(WAIT, lambda f: f.type == "ctl")
        self.assertIsNotNone(f)
        self.assertEqual((f.dest, f.source, f.data), ("op1", "pump1#BwA", b"to op1"))
        srv.send_frame_raw(P.build_frame("ctl", "pump1", "op1!AQA", b"from server",
                                         srv.next_seq()))
        # The node ends by itself with a finish.
        self.assertTrue(srv.pump(3 * WAIT, lambda: srv.closed))
        lines = self.node_output()
        self.assertIn("K3 testsrv -1  1A2 ", lines)
        self.assertIn("M ctl|op1!AQA|pump1||11|from server", lines)
        self.assertTrue([l for l in lines if l.startswith("K8 ") and "op1!AQA" in l], lines)

    def test_node_reads_a_drop_notice(self):
        self.start_node()
        addr, _ = self.take_login()
        text = b"drop testsrv Wrong password: pump1 on: 127.0.0.1"
        area = bytearray(text + b"\0" + b"\0" * 15)
        for i in range(min(P.COMPLEMENTED, len(area))):
            area[i] ^= 0xFF
        self.srv.sock.sendto(b"\0\0\0\0" + bytes(area), addr)
        lines = self.node_output()
        self.assertIn("K4 1 " + text.decode(), lines)

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: interop_test.py NETSRV [NODE-PROGRAM] [unittest options]")
    NETSRV = os.path.abspath(sys.argv[1])
    # QV_LINK_REPAIR=0: the server (its settings) and the library's node
    # (its environment) use the link without the repair scheme.
    REPAIR = os.environ.get("QV_LINK_REPAIR") != "0"
    rest = sys.argv[2:]
    if rest and os.path.isfile(rest[0]):
        NODE = os.path.abspath(rest.pop(0))
    os.environ["TZ"] = "UTC"
    time.tzset()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
