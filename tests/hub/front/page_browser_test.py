#!/usr/bin/env python3
"""The status page in a real browser: Debian's headless Chromium, driven over its DevTools protocol
with nothing but Python's standard library.

A page of hostile names (status_page_sample) is rendered without its Content-Security-Policy, so
that a name that became markup would run or show as an element: the rendered DOM must hold only the
page's own elements and attributes, run no script, and show every name as text. The real page must
carry the policy. At a 360-pixel viewport the document must be no wider than 360 pixels. Screenshots
at desktop and phone widths go into --out. tidy -errors must report nothing. A copy with one name
left unescaped must fail the DOM check, so that the check is known to see what it looks for.

Exit status 0: passed; 1: failed; 77: Chromium or tidy is not installed (scripts/setup installs them).
"""
import argparse
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

ELEMENTS = {"HTML", "HEAD", "META", "TITLE", "STYLE", "BODY", "H1", "H2", "H3", "MAIN", "P", "TABLE", "THEAD", "TBODY",
            "TR", "TH", "TD", "BDI"}
ATTRIBUTES = {"lang", "charset", "http-equiv", "content", "name", "class"}
CLASSES = {"d", "k", "n", "on", "dim"}
PHONE = 360

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


class WebSocket:
    """The client side of RFC 6455, text frames only: enough for the DevTools protocol."""

    def __init__(self, url):
        m = re.match(r"ws://([^:/]+):(\d+)(/.*)", url)
        self.sock = socket.create_connection((m.group(1), int(m.group(2))), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {m.group(3)} HTTP/1.1\r\nHost: {m.group(1)}:{m.group(2)}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("DevTools closed the connection during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("DevTools refused the WebSocket: " + head.decode(errors="replace"))

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        n = len(payload)
        header = bytes([0x81])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._exactly(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exactly(8))[0]
            payload = self._exactly(n)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise RuntimeError("DevTools closed the WebSocket")
            if opcode in (0x9, 0xA):  # ping, pong: not part of a message
                continue
            message += payload
            if b0 & 0x80:
                return message.decode()


class Browser:
    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="quorvel-chromium-")
        self.proc = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--remote-debugging-port=0", "--remote-allow-origins=*",
             f"--user-data-dir={self.profile}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 30
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("Chromium did not open its DevTools port")
            time.sleep(0.1)
        port = int(open(port_file).read().split("\n")[0])
        for _ in range(100):
            targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10))
            pages = [t for t in targets if t.get("type") == "page"]
            if pages:
                break
            time.sleep(0.1)
        self.ws = WebSocket(pages[0]["webSocketDebuggerUrl"])
        self.next_id = 0
        self.events = []
        self.call("Page.enable")
        self.call("Runtime.enable")

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self.next_id:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg.get("result", {})
            self.events.append(msg)

    def wait_event(self, method, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    del self.events[i]
                    return e
            self.events.append(json.loads(self.ws.recv()))
        raise RuntimeError(f"no {method} within {timeout} s")

    def viewport(self, width, height, mobile):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=mobile)

    def open(self, path):
        self.events.clear()
        self.call("Page.navigate", url="file://" + path)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("evaluate: " + json.dumps(r["exceptionDetails"]))
        return r["result"].get("value")

    def screenshot(self, path, width, mobile):
        self.viewport(width, 800, mobile)
        height = self.evaluate("document.documentElement.scrollHeight")
        self.viewport(width, min(max(height, 200), 6000), mobile)
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


# What the rendered DOM holds: every element and attribute, whether a script ran, and the text.
DOM = """JSON.stringify({
  elements: Array.from(document.querySelectorAll('*')).map(e => e.tagName),
  attributes: Array.from(document.querySelectorAll('*')).flatMap(e => Array.from(e.attributes).map(a => [e.tagName, a.name, a.value])),
  pwned: typeof window.__pwned,
  scripts: document.scripts.length,
  text: document.title + '\\n' + document.body.innerText,
  policy: (document.querySelector('meta[http-equiv="Content-Security-Policy"]') || {content: ''}).content,
})"""


def dom_faults(dom, names):
    """What in a rendered page was made from a name, or a name that is not shown as text."""
    faults = []
    for tag in set(dom["elements"]) - ELEMENTS:
        faults.append(f"element <{tag.lower()}> is not the page's own")
    for tag, name, value in dom["attributes"]:
        if name not in ATTRIBUTES:
            faults.append(f"attribute {name}={value!r} on <{tag.lower()}> is not the page's own")
        elif name == "class" and value not in CLASSES:
            faults.append(f"class {value!r} is not the page's own")
    if dom["pwned"] != "undefined" or dom["scripts"] != 0:
        faults.append(f"a script ran or is in the page (window.__pwned: {dom['pwned']}, scripts: {dom['scripts']})")
    text = " ".join(dom["text"].split())
    for name in names:
        if " ".join(name.split()) not in text:
            faults.append(f"name {name!r} is not shown as text")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sample", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    chromium = shutil.which("chromium")
    tidy = shutil.which("tidy")
    if not chromium or not tidy:
        print("SKIP: chromium or tidy is not installed (scripts/setup installs them)")
        return 77
    os.makedirs(args.out, exist_ok=True)
    page = os.path.join(args.out, "hostile.html")
    names_file = os.path.join(args.out, "names.json")
    subprocess.run([args.sample, "hostile", page, names_file], check=True)
    subprocess.run([args.sample, "demo", os.path.join(args.out, "demo.html")], check=True)
    names = json.load(open(names_file, encoding="utf-8"))
    html = open(page, encoding="utf-8").read()

    # The copy without the policy, and one with a name left unescaped, as an escaping fault would.
    without, n = re.subn(r'<meta http-equiv="Content-Security-Policy"[^>]*>\n', "", html)
    check(n == 1, "the page carries one Content-Security-Policy meta tag")
    bare = os.path.join(args.out, "hostile-without-policy.html")
    open(bare, "w", encoding="utf-8").write(without)
    faulty = os.path.join(args.out, "faulty-without-policy.html")
    escaped = "&quot;&gt;&lt;img src=x onerror=&quot;window.__pwned=2&quot;&gt;"
    check(escaped in without, "the sample holds the escaped image name")
    open(faulty, "w", encoding="utf-8").write(without.replace(escaped, names[2], 1))

    r = subprocess.run([tidy, "-errors", "-q", "-utf8", page], capture_output=True, text=True)
    check(r.returncode in (0, 1) and "Error" not in r.stderr + r.stdout, "tidy -errors: " + (r.stderr + r.stdout).strip())

    browser = Browser(chromium)
    try:
        browser.viewport(1280, 900, False)
        browser.open(bare)
        dom = json.loads(browser.evaluate(DOM))
        for fault in dom_faults(dom, names):
            check(False, "without the policy: " + fault)
        check(dom["policy"] == "", "the copy has no policy")

        browser.open(faulty)
        faults = dom_faults(json.loads(browser.evaluate(DOM)), names)
        check(any("<img>" in f for f in faults) and any("pwned: number" in f for f in faults),
              "the check sees a name left unescaped: " + "; ".join(faults))

        browser.open(page)
        dom = json.loads(browser.evaluate(DOM))
        check("script-src 'none'" in dom["policy"] and "default-src 'none'" in dom["policy"],
              "the real page forbids scripts: " + dom["policy"])
        for fault in dom_faults(dom, names):
            check(False, "with the policy: " + fault)

        widths = {}
        for name, path in (("hostile", bare), ("demo", os.path.join(args.out, "demo.html"))):
            browser.viewport(PHONE, 800, True)
            browser.open(path)
            widths[name] = browser.evaluate("Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)")
            check(widths[name] <= PHONE, f"{name} page at a {PHONE}-pixel viewport is {widths[name]} pixels wide")
            browser.screenshot(os.path.join(args.out, f"{name}-phone.png"), PHONE, True)
            browser.viewport(1280, 900, False)
            browser.open(path)
            browser.screenshot(os.path.join(args.out, f"{name}-desktop.png"), 1024, False)
        print(f"[ figures ] scrollWidth at a {PHONE}-pixel viewport: hostile {widths['hostile']}, demo {widths['demo']}")
    finally:
        browser.close()

    print(f"screenshots in {args.out}")
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
