#!/usr/bin/env python3
"""Resets of the real firmware process, used from outside as a person would.

Runs dova-firmware with the co-processor simulator on loopback ports, resets it through the
console's `power reboot` in each of its re-executing forms, and checks after every start that the
HTTP API, the TCP console, the board page and the screen stream answer again, and that the
process holds as many descriptors as after its first start (nothing of an old image lives on).

Usage: reset_test.py FIRMWARE COPROC_SIM ASSETS_DIR
"""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

import websocket

STARTED = "Startup complete"
PROMPT = b">: "


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def eventually(check, timeout, what):
    until = time.monotonic() + timeout
    last = None
    while time.monotonic() < until:
        try:
            last = check()
            if last:
                return last
        except OSError as error:
            last = error
        time.sleep(0.05)
    raise AssertionError(f"{what}: {last!r}")


class Firmware:
    def __init__(self, firmware, sim, assets, folder):
        self.ports = {name: free_port() for name in ("http", "console", "page")}
        self.log = os.path.join(folder, "console.log")
        state = os.path.join(folder, "state")
        os.makedirs(state)
        self.sim = subprocess.Popen([sim, "--socket", os.path.join(state, "coproc.sock"),
                                     "--state", os.path.join(state, "coprocessor"), "-q"])
        eventually(lambda: os.path.exists(os.path.join(state, "coproc.sock")), 10, "simulator socket")
        self.output = open(os.path.join(folder, "stdout"), "wb")
        self.process = subprocess.Popen(
            [firmware, "--state", state, "--card-assets", assets, "--new-card",
             "--http", f"127.0.0.1:{self.ports['http']}",
             "--tcp-console", f"127.0.0.1:{self.ports['console']}",
             "--board-page", f"127.0.0.1:{self.ports['page']}",
             "--console-log", self.log],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)

    def console(self):
        try:
            with open(self.log, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_started(self, count):
        eventually(lambda: self.process.poll() is None and self.console().count(STARTED) >= count,
                   60, f"start {count}")

    def descriptor_kinds(self):
        """The open descriptors by kind: TCP sockets, other sockets, each kind of kernel object,
        each file. Files of the card are left out: the running application holds them."""
        tcp = set()
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                tcp.update(line.split()[9] for line in list(f)[1:])
        kinds = {}
        folder = f"/proc/{self.process.pid}/fd"
        for fd in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                kind = "tcp socket" if target[8:-1] in tcp else "other socket"
            elif "/card/" in target:
                continue
            else:
                kind = target
            kinds[kind] = kinds.get(kind, 0) + 1
        return kinds

    def settled_descriptors(self):
        """The fewest of each kind seen over two seconds: the board page's requests to the
        simulator come and go, what the process holds for good stays."""
        fewest = self.descriptor_kinds()
        until = time.monotonic() + 2
        while time.monotonic() < until:
            time.sleep(0.05)
            now = self.descriptor_kinds()
            fewest = {kind: min(n, now.get(kind, 0)) for kind, n in fewest.items()}
            fewest.update({kind: 0 for kind in now if kind not in fewest})
        return {kind: n for kind, n in fewest.items() if n}

    def stop(self):
        for p in (self.process, self.sim):
            if p.poll() is None:
                p.kill()
                p.wait()
        self.output.close()

    # ---- the outside users ----

    def http_get(self, port, path, method="GET"):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def console_command(self, line, answer=True):
        with socket.create_connection(("127.0.0.1", self.ports["console"]), timeout=5) as s:
            received = b""
            while not received.endswith(PROMPT):
                chunk = s.recv(4096)
                if not chunk:
                    raise OSError("console closed before its prompt")
                received += chunk
            s.sendall(line.encode() + b"\r")
            if not answer:
                return b""
            received = b""
            while not received.endswith(PROMPT):
                chunk = s.recv(4096)
                if not chunk:
                    break
                received += chunk
            return received

    def screen_frame(self):
        ws = websocket.create_connection(f"ws://127.0.0.1:{self.ports['http']}/api/screen/ws", timeout=5)
        try:
            ws.send('{"display":0}')
            while True:
                opcode, data = ws.recv_data()
                if opcode == websocket.ABNF.OPCODE_BINARY and data:
                    return True
        finally:
            ws.close()

    def everything_answers(self):
        status, body = eventually(lambda: self.http_get(self.ports["http"], "/api/version"), 15, "HTTP API")
        assert status == 200 and b"api_semver" in body, (status, body)
        assert b"help" in eventually(lambda: self.console_command("help"), 15, "TCP console")
        status, _ = eventually(lambda: self.http_get(self.ports["page"], "/"), 15, "board page")
        assert status == 200, status
        # The page's own connection to the simulator, made within its first second, is part of
        # what the process holds.
        eventually(lambda: b'"coprocessor":true' in self.http_get(self.ports["page"], "/state")[1], 15,
                   "board page reaching the simulator")
        eventually(self.screen_frame, 15, "screen stream")


def main():
    firmware, sim, assets = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="reset_test.") as folder:
        board = Firmware(firmware, sim, assets, folder)
        try:
            board.wait_started(1)
            board.everything_answers()
            first = board.settled_descriptors()
            for boot, form in enumerate(("sw", "hw", "sw", "u5"), start=2):
                pid = board.process.pid
                # A setting changed just before the reset survives it.
                front, back = 30 + boot, 10 + boot
                status, _ = board.http_get(board.ports["http"], f"/api/display/brightness?front={front}&back={back}", "POST")
                assert status == 200, status
                board.console_command(f"power reboot {form}", answer=False)
                board.wait_started(boot)
                assert board.process.pid == pid, "a reset re-executes the same process"
                board.everything_answers()
                status, body = board.http_get(board.ports["http"], "/api/display/brightness")
                assert json.loads(body) == {"front": str(front), "back": str(back)}, body
                now = board.settled_descriptors()
                assert now == first, f"descriptors after reset {form}: {now}\nafter the first boot: {first}"
                print(f"reset {form}: everything answers, descriptors as after the first boot: {now}")
            console = board.console()
            assert "Unable to listen" not in console and "Cannot listen" not in console, console[-3000:]
        except BaseException:
            sys.stderr.write("--- console ---\n" + board.console()[-6000:] + "\n")
            raise
        finally:
            board.stop()


if __name__ == "__main__":
    main()
