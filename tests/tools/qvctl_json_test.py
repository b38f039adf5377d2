"""qvctl listen --json --time, read back with Python's json: UTF-8 text
comes as text, any other bytes in base64, and both give back exactly the
bytes sent; each line carries the moment the message came."""
import base64
import datetime
import json
import os
import subprocess
import unittest

from netsrv_fixture import NetServer, Qvctl, wait_for


class ListenJsonTest(unittest.TestCase):

    def test_text_and_bytes_come_back_through_json_loads(self):
        sent = ["Pumpe läuft".encode(), bytes(range(256)),
                "Pumpe läuft".encode("latin-1"), b"\x00 \\ \" \x7f\n"]
        with NetServer() as server:
            listen = Qvctl(server, "op1", "-v", "listen", "--json", "--time",
                           "--count", str(len(sent)))
            try:
                self.assertTrue(wait_for(
                    lambda: "logged in as op1!" in listen.err()), listen.err())
                before = datetime.datetime.now(datetime.timezone.utc)
                for data in sent:
                    r = subprocess.run(
                        [os.environ["QV_QVCTL_PATH"], "-s", server.address,
                         "-u", "eng2", "send", "op1", "raw"],
                        input=data, capture_output=True, timeout=60,
                        env=dict(os.environ, QV_PASSWORD="eng2-secret"))
                    self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(listen.wait(), 0, listen.err())
            finally:
                listen.stop()
            after = datetime.datetime.now(datetime.timezone.utc)
            lines = listen.out().decode("utf-8").splitlines()
        self.assertEqual(len(lines), len(sent), lines)
        for line, data in zip(lines, sent):
            value = json.loads(line)
            utf8 = True
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                utf8 = False
            if utf8:
                self.assertNotIn("data_base64", value)
                self.assertEqual(value["data"].encode("utf-8"), data)
            else:
                self.assertNotIn("data", value)
                self.assertEqual(base64.b64decode(value["data_base64"]), data)
            self.assertEqual(value["length"], len(data))
            when = datetime.datetime.fromisoformat(
                value["time"].replace("Z", "+00:00"))
            self.assertEqual(when.utcoffset(), datetime.timedelta(0))
            slack = datetime.timedelta(seconds=1)
            self.assertTrue(before - slack <= when <= after + slack, when)
        self.assertEqual(json.loads(lines[0])["data"], "Pumpe läuft")


if __name__ == "__main__":
    unittest.main()
