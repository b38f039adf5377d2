"""The binding against the real server program on 127.0.0.1."""
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import qvnode
from netsrv_fixture import NetServer, Qvctl, free_port, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(HERE)


class ConnectedNodeTest(unittest.TestCase):
    """One server and op1 logged in for every test of the class."""

    @classmethod
    def setUpClass(cls):
        cls.server = NetServer()
        cls.node = qvnode.Node("op1", "op1-secret", [cls.server.address])
        cls.node.connect(timeout=10)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()
        cls.server.stop()

    def setUp(self):
        self.node.on_message(None)
        while self.node.receive(timeout=0) is not None:
            pass

    def test_messages_come_back_by_the_iterator_with_their_bytes(self):
        me = self.node.full_name
        self.assertTrue(me.startswith("op1!"), me)
        sent = [("text", "Pumpe läuft".encode()), ("raw", bytes(range(256))),
                ("note", b"line 1\nline 2\x00")]
        for kind, data in sent:
            self.node.send(me, kind, data, author="desk")
        self.node.flush()
        got = []
        for message in self.node.messages(timeout=10):
            got.append(message)
            if len(got) == len(sent):
                break
        self.assertEqual([(m.type, m.data) for m in got], sent)
        first = got[0]
        self.assertEqual(first.text, "Pumpe läuft")
        self.assertEqual(first.source, me)
        self.assertEqual(first.author, "desk")
        self.assertEqual(first.server, 1)
        self.assertEqual(first.server_name, "plant1")
        self.assertFalse(first.from_server)

    def test_messages_of_chosen_types_and_an_end_when_none_come(self):
        me = self.node.full_name
        self.node.send(me, "skipped", "x")
        self.node.send(me, "kept", "y")
        kept = list(self.node.messages(timeout=2, types=["kept"]))
        self.assertEqual([m.data for m in kept], [b"y"])

    def test_a_callback_gets_every_message_and_survives_its_own_error(self):
        got = []
        done = threading.Event()

        def on_message(message):
            got.append(message.data)
            if message.data == b"boom":
                raise RuntimeError("the callback fails")
            if len(got) == 3:
                done.set()

        self.node.on_message(on_message)
        me = self.node.full_name
        for text in ("one", "boom", "three"):
            self.node.send(me, "text", text)
        self.assertTrue(done.wait(10), got)
        self.assertEqual(got, [b"one", b"boom", b"three"])
        with self.assertRaises(qvnode.QvnodeError):
            self.node.receive(timeout=0)

    def test_reports(self):
        presence = self.node.who()
        self.assertEqual([(p.number, p.name, p.nodes) for p in presence],
                         [(1, "plant1", ["op1"])])
        self.assertTrue(self.node.who(full=True)[0].nodes[0].startswith("op1!"))
        status = self.node.status()
        self.assertEqual(len(status), 1)
        self.assertEqual((status[0].name, status[0].state, status[0].address,
                          status[0].port),
                         ("plant1", "CONNECT", "127.0.0.1", self.server.port))
        self.assertEqual(self.node.logins(), ["op1"])
        self.assertTrue(self.node.report("who").startswith("Ok who 0 :\n"))
        with self.assertRaises(ValueError):
            self.node.report("nothing")

    def test_commands_to_the_server(self):
        self.assertTrue(self.node.command("plant1:", "version")
                        .startswith("Ok version: "))
        self.assertEqual(self.node.command("plant1:", "no_such"),
                         "?unknown: no_such")
        self.assertTrue(self.node.command("plant1:", "Pwd", type="dir")
                        .startswith("Ok Pwd "))
        with self.assertRaises(qvnode.NotSent):
            self.node.command("ghost", "boottime")

    def test_sending_to_nobody_raises(self):
        with self.assertRaises(qvnode.NotSent):
            self.node.send("ghost", "text", "hi")
        with self.assertRaises(ValueError):
            self.node.send("op1", "text", "hi", author="a", urgent=True)

    def test_files_go_both_ways_with_progress(self):
        data = os.urandom(100_000)
        with tempfile.TemporaryDirectory(prefix="qv") as work:
            local = os.path.join(work, "out.bin")
            with open(local, "wb") as f:
                f.write(data)
            sent = []
            size = self.node.put_file("plant1:", local, "stored.bin",
                                      progress=lambda p, n: sent.append((p, n)))
            self.assertEqual(size, len(data))
            with open(self.server.path("stored.bin"), "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(sent[-1], (100, len(data)))
            percents = [p for p, _ in sent]
            self.assertEqual(percents, sorted(percents))
            self.assertGreater(len(sent), 10)

            back = os.path.join(work, "back.bin")
            fetched = []
            size = self.node.get_file("plant1:", "stored.bin", back,
                                      progress=lambda p, n: fetched.append(p))
            self.assertEqual(size, len(data))
            with open(back, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(fetched[-1], 100)

            with self.assertRaises(qvnode.TransferError) as refused:
                self.node.get_file("plant1:", "missing.bin",
                                   os.path.join(work, "m.bin"))
            self.assertIn("can't_open", str(refused.exception))
            self.assertFalse(os.path.exists(os.path.join(work, "m.bin")))
            with self.assertRaises(qvnode.NotSent):
                self.node.get_file("ghost", "a", os.path.join(work, "b"))


class ConfinedNodeTest(unittest.TestCase):
    """What another node may ask of a Node given a file root and "system"
    off: asked for by qvctl logged in as the admin workstation op1."""

    def test_names_outside_the_root_and_system_are_refused(self):
        with NetServer() as server, \
                tempfile.TemporaryDirectory(prefix="qv") as work:
            root = os.path.join(work, "root")
            os.mkdir(root)
            with open(os.path.join(root, "inside.txt"), "w") as f:
                f.write("inside the root\n")
            with qvnode.Node("eng2", "eng2-secret", [server.address],
                             file_root=root, allow_system=False):
                def ask(*args):
                    run = Qvctl(server, "op1", *args)
                    return run.wait(), run.out().decode("utf-8", "replace")

                fetched = os.path.join(work, "fetched.txt")
                self.assertEqual(ask("get", "eng2", "inside.txt", fetched)[0], 0)
                with open(fetched) as f:
                    self.assertEqual(f.read(), "inside the root\n")
                for name in ("/etc/passwd", "../root/inside.txt"):
                    with self.subTest(name=name):
                        code, out = ask("get", "eng2", name,
                                        os.path.join(work, "refused.txt"))
                        self.assertNotEqual(code, 0, out)
                        self.assertFalse(
                            os.path.exists(os.path.join(work, "refused.txt")))
                code, out = ask("sys", "eng2", "system", "touch",
                                os.path.join(work, "ran.txt"))
                self.assertIn("?system", out)
                self.assertFalse(os.path.exists(os.path.join(work, "ran.txt")))


class LoginTest(unittest.TestCase):
    """Failed log-ins as exceptions; each case has a server of its own, since
    a server states at most one refusal in 25 s."""

    def test_refusals_the_server_states(self):
        cases = [("op1", "wrong", qvnode.LoginRefused, "Wrong password: op1"),
                 ("far1", "far1-secret", qvnode.LoginRefused,
                  "IP denied: far1"),
                 ("ghost", "x", qvnode.LoginRefused, "Unknown host: ghost")]
        for login, password, error, reason in cases:
            with self.subTest(login=login), NetServer() as server:
                node = qvnode.Node(login, password, [server.address])
                with self.assertRaises(error) as caught:
                    node.connect(timeout=10)
                self.assertNotIsInstance(caught.exception,
                                         qvnode.AlreadyConnected)
                self.assertIn(reason, caught.exception.reason)
                self.assertEqual(caught.exception.server, server.address)
                self.assertNotIn(password, str(caught.exception))

    def test_nothing_back_from_a_port_without_server(self):
        address = f"127.0.0.1:{free_port()}"
        node = qvnode.Node("op1", "op1-secret", [address])
        with self.assertRaises(qvnode.NoAnswer) as caught:
            node.connect(timeout=1)
        self.assertIn(f"nothing came back from {address}",
                      str(caught.exception))

    def test_a_secure_link_nobody_answers_is_no_answer(self):
        # The plain port takes the handshake's hello for a malformed login
        # and says nothing.
        with NetServer() as server:
            address = "dtls:" + server.address
            node = qvnode.Node("op1", "op1-secret", [address])
            with self.assertRaises(qvnode.NoAnswer) as caught:
                node.connect(timeout=15)
            self.assertIn(f"no secure link with {address}: DTLS handshake "
                          "failed: no answer", str(caught.exception))

    def test_a_login_in_use_is_already_connected(self):
        with NetServer() as server:
            listen = Qvctl(server, "op1", "-v", "listen")
            try:
                self.assertTrue(wait_for(
                    lambda: "logged in as op1!" in listen.err()), listen.err())
                node = qvnode.Node("op1", "op1-secret", [server.address])
                with self.assertRaises(qvnode.AlreadyConnected) as caught:
                    node.connect(timeout=10)
                self.assertIn("another program uses it", str(caught.exception))
            finally:
                listen.stop()
            # Once the other program is gone the login is free again.
            with qvnode.Node("op1", "op1-secret", [server.address]) as node:
                self.assertEqual(node.logins(), ["op1"])

    def test_a_later_node_uses_only_its_own_servers(self):
        with NetServer() as first, NetServer(name="plant2") as second:
            with qvnode.Node("op1", "op1-secret",
                             [first.address, second.address]) as node:
                self.assertEqual([p.name for p in node.who()],
                                 ["plant1", "plant2"])
            with qvnode.Node("op1", "op1-secret", [second.address]) as node:
                self.assertEqual([(s.number, s.name) for s in node.status()],
                                 [(1, "plant2")])

    def test_one_node_at_a_time(self):
        with NetServer() as server:
            with qvnode.Node("op1", "op1-secret", [server.address]):
                second = qvnode.Node("eng2", "eng2-secret", [server.address])
                with self.assertRaises(qvnode.QvnodeError):
                    second.connect(timeout=1)


class ExampleTest(unittest.TestCase):

    def test_the_example_script_logs_in_sends_receives_and_fetches(self):
        with NetServer() as server, \
                tempfile.TemporaryDirectory(prefix="qv") as work:
            local = os.path.join(work, "fetched.ini")
            r = subprocess.run(
                [sys.executable,
                 os.path.join(PACKAGE, "examples", "plant_script.py"),
                 server.address, "op1", "netsrv.ini", local],
                env=dict(os.environ, QV_PASSWORD="op1-secret"),
                capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            lines = r.stdout.splitlines()
            self.assertTrue(lines[0].startswith("logged in as op1!"), lines)
            self.assertIn("present on plant1: op1", lines)
            self.assertIn("Pumpe 1 läuft", r.stdout)
            with open(server.path("netsrv.ini"), "rb") as f:
                expected = f.read()
            self.assertIn(f"fetched netsrv.ini: {len(expected)} bytes", lines)
            with open(local, "rb") as f:
                self.assertEqual(f.read(), expected)


class PackageTest(unittest.TestCase):

    def run_python(self, code, **env):
        return subprocess.run([sys.executable, "-c", code],
                              env=dict(os.environ, **env),
                              capture_output=True, text=True, timeout=60)

    def test_a_library_that_is_not_there_raises(self):
        r = self.run_python(
            "import qvnode\n"
            "try:\n"
            "    qvnode.Node('op1', 'x').connect(1)\n"
            "except qvnode.LibraryNotFound as e:\n"
            "    print('not found:', e)\n",
            QVNODE_LIBRARY="/nonexistent/libqvnode.so")
        self.assertIn("not found: QVNODE_LIBRARY=/nonexistent/libqvnode.so",
                      r.stdout, r.stderr)

    @staticmethod
    def tree(folder):
        return sorted(os.path.relpath(os.path.join(d, n), folder)
                      for d, _, names in os.walk(folder) for n in names)

    def test_pip_installs_it_without_the_network(self):
        before = self.tree(PACKAGE)
        with tempfile.TemporaryDirectory(prefix="qv") as target:
            r = subprocess.run(
                [sys.executable, "-m", "pip", "install", "--no-index",
                 "--no-cache-dir", "--disable-pip-version-check", "--quiet",
                 "--target", target, PACKAGE],
                env=dict(os.environ, PIP_CONFIG_FILE=os.devnull),
                capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(os.path.isfile(
                os.path.join(target, "qvnode", "py.typed")))
            r = self.run_python(
                "import qvnode, os; print(qvnode.__file__); "
                "print(os.path.basename(qvnode.library_path()))",
                PYTHONPATH=target)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertTrue(lines[0].startswith(target), lines)
            self.assertTrue(lines[1].startswith("libqvnode.so"), lines)
        # Nothing was written into the source folder (the tests run with
        # PYTHONDONTWRITEBYTECODE set).
        self.assertEqual(self.tree(PACKAGE), before)


if __name__ == "__main__":
    unittest.main()
