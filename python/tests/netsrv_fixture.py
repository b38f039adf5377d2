"""The real server program in a temporary run folder, for the tests of the
binding and of qvctl: a free UDP port on 127.0.0.1, the program started
from a folder whose path has no '.', ended by its pid, every wait bounded.

The program's path comes from QV_NETSRV_PATH, qvctl's from QV_QVCTL_PATH.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

REGISTRY = """<NodeConfig>
  <Arm login="op1" pass="op1-secret" IP="127.0.0.1" admin="true"
       cfgwrite="true" cdc="rw" ctl="rw" dkf="rw"/>
  <Arm login="eng2" pass="eng2-secret" cdc="r"/>
  <Arm login="far1" pass="far1-secret" IP="10.1.2.3"/>
</NodeConfig>
"""

WAIT_SECONDS = 15


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds=WAIT_SECONDS, step=0.02) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class NetServer:
    """netsrv named `name` on a free port with `registry`."""

    def __init__(self, registry: str = REGISTRY, name: str = "plant1"):
        self.dir = tempfile.mkdtemp(prefix="qv", dir="/tmp")
        self.port = free_port()
        self.name = name
        os.symlink(os.environ["QV_NETSRV_PATH"],
                   os.path.join(self.dir, "netsrv"))
        with open(os.path.join(self.dir, "netsrv.ini"), "w") as f:
            f.write(f"net_server on\nname {name}\nport {self.port}\n")
        with open(os.path.join(self.dir, "netsrv.xml"), "w") as f:
            f.write(registry)
        self._log = open(os.path.join(self.dir, "server.log"), "wb")
        self.process = subprocess.Popen(
            [os.path.join(self.dir, "netsrv")], cwd=self.dir,
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        bound = f"Bind on port: {self.port}"
        if not wait_for(lambda: bound in self.log() or
                        self.process.poll() is not None):
            self.stop()
            raise RuntimeError("netsrv did not start:\n" + self.log())
        if bound not in self.log():
            log = self.log()
            self.stop()
            raise RuntimeError("netsrv did not start:\n" + log)

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.port}"

    def log(self) -> str:
        with open(os.path.join(self.dir, "server.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def stop(self) -> None:
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "NetServer":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()


class Qvctl:
    """qvctl run in the background (a listener), its output in files of the
    server's folder, ended by its pid."""

    def __init__(self, server: NetServer, login: str, *args: str):
        env = dict(os.environ, QV_PASSWORD=f"{login}-secret")
        self._out = server.path(f"qvctl-{id(self)}.out")
        self._err = server.path(f"qvctl-{id(self)}.err")
        with open(self._out, "wb") as out, open(self._err, "wb") as err:
            self.process = subprocess.Popen(
                [os.environ["QV_QVCTL_PATH"], "-s", server.address, "-u",
                 login, *args], env=env, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err)

    def out(self) -> bytes:
        with open(self._out, "rb") as f:
            return f.read()

    def err(self) -> str:
        with open(self._err, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait(self, seconds: float = WAIT_SECONDS) -> int:
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.stop()
            return self.process.returncode

    def stop(self) -> None:
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
