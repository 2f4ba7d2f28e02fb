"""The device's page in headless Chromium, driven over the DevTools protocol.

Usage: page_test.py <port>. Opens http://127.0.0.1:<port>/, checks what the page shows, and uses
its timer buttons and volume slider as a person would. Prints one line per step; exits non-zero
at the first step that does not come true.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

PORT = int(sys.argv[1])
PAGE = "http://127.0.0.1:%d/" % PORT


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="dova-page-")
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-port=0", "--user-data-dir=" + self.profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(200):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.05)
        debug_port = int(open(port_file).read().split()[0])
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % debug_port))
        page = next(t for t in targets if t["type"] == "page")
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=10)
        self.next_id = 0

    def send(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(message["error"])
                return message["result"]

    def eval(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"])
        return result["result"].get("value")

    def close(self):
        try:
            self.ws.close()
        finally:
            self.process.kill()
            self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


def step(browser, name, expression, limit=8.0):
    """Waits until the expression is true in the page (while it loads, it may throw)."""
    end = time.time() + limit
    value = None
    while time.time() < end:
        try:
            value = browser.eval(expression)
        except RuntimeError as e:  # the page may not be there yet
            value = e
        if value is True:
            print("ok", name)
            return
        time.sleep(0.1)
    print("FAILED", name, "- last value:", value)
    print("page:", browser.eval("document.querySelector('main').innerText"))
    sys.exit(1)


def text(id_):
    return "document.getElementById(%s).textContent" % json.dumps(id_)


def click(browser, id_):
    browser.eval("document.getElementById(%s).click()" % json.dumps(id_))


def main():
    browser = Browser()
    try:
        browser.send("Page.navigate", url=PAGE)
        step(browser, "name", text("device-name") + " === 'DOVA Box'")
        step(browser, "connected", text("connection") + " === 'connected'")
        step(browser, "status", "/^\\d+ %/.test(" + text("status-battery") + ")")
        step(browser, "uptime", "/^\\d\\dd \\d\\dh \\d\\dm \\d\\ds$/.test(" + text("status-uptime") + ")")
        step(browser, "idle timer", text("timer-kind") + " === 'Not started' && !document.getElementById('timer-start').disabled")

        # A session of two 5-minute work intervals with a 5-minute rest, without autostart.
        browser.eval("document.getElementById('setup-work').value = 5;"
                     "document.getElementById('setup-rest').value = 5;"
                     "document.getElementById('setup-cycles').value = 2;"
                     "document.getElementById('setup-autostart').checked = false; true")
        click(browser, "timer-start")
        step(browser, "started", text("timer-kind") + " === 'Intervals' && " + text("timer-phase") + " === 'Work 1 of 2'")
        step(browser, "counting", "/^(05:00|04:5\\d)$/.test(" + text("timer-left") + ")")
        click(browser, "timer-pause")
        step(browser, "paused", text("timer-kind") + " === 'Intervals · paused'")
        click(browser, "timer-start")
        step(browser, "resumed", text("timer-kind") + " === 'Intervals'")
        click(browser, "timer-skip")
        step(browser, "skipped to the rest", text("timer-phase") + " === 'Rest 1 of 2' && " + text("timer-kind") + " === 'Intervals · paused'")
        step(browser, "full rest", text("timer-left") + " === '05:00'")
        click(browser, "timer-stop")
        step(browser, "stopped", text("timer-kind") + " === 'Not started'")

        # Volume through the slider.
        browser.eval("const v = document.getElementById('volume'); v.value = 40;"
                     "v.dispatchEvent(new Event('change')); true")
        step(browser, "volume shown", text("volume-value") + " === '40 %'")
        step(browser, "no error", text("error") + " === ''")
        # Brightness answers 503 while the displays are not part of the build.
        step(browser, "brightness", text("brightness-note") + " === '' || " + text("brightness-note") + ".includes('not available')")
        print("done")
    finally:
        browser.close()


main()
