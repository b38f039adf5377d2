#!/usr/bin/env python3
"""A plant script on the qvnode binding: logs in, sends a message to itself
through the server and receives it, lists who is present, and fetches a
file from the netserver's work folder.

usage: QV_PASSWORD=... plant_script.py SERVER LOGIN REMOTE_FILE LOCAL_FILE

Example, against the example installation (tools/run-netsrv.sh):

    QV_PASSWORD=op1-secret python3 plant_script.py 127.0.0.1:1117 op1 \\
        netsrv.ini fetched.ini
"""
import os
import sys

import qvnode


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    server, login, remote, local = argv[1:]
    password = os.environ.get("QV_PASSWORD", "")
    try:
        with qvnode.Node(login, password, [server]) as node:
            print(f"logged in as {node.full_name}")
            for presence in node.who():
                print(f"present on {presence.name}: {' '.join(presence.nodes)}")

            node.send(node.full_name, "text", "Pumpe 1 läuft")
            for message in node.messages(timeout=5, types=["text"]):
                print(f"received from {message.source}: {message.text}")
                break
            else:
                print("no message came back", file=sys.stderr)
                return 1

            def progress(percent, done):
                if percent == 100:
                    print(f"fetched {remote}: {done} bytes")

            node.get_file(f"{node.status()[0].name}:", remote, local,
                          progress=progress)
    except qvnode.LoginError as error:
        print(f"not logged in: {error}", file=sys.stderr)
        return 3
    except qvnode.QvnodeError as error:
        print(f"failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
