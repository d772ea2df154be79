#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives a headless Chromium through its DevTools protocol for the tests, as a phone.

Started by tests/support/chromium.cpp. Reads one command a line on standard input and answers
each with one line on standard output: "ok", a JSON value, or "error: TEXT". Chromium runs with
a private profile and ends with this script (at end of input).

  open URL WIDTH HEIGHT DPR     phone metrics and touch emulation, then load URL and wait for it
  eval EXPRESSION               the value of a JavaScript expression (awaited), as JSON
  touch TYPE JSON-POINTS        Input.dispatchTouchEvent: touchStart and touchMove list the
                                points down after the event, touchEnd the points it lifts
                                (none: all of them)
  screenshot PATH               the page as a PNG
"""
import asyncio
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.request

import websockets

CHROMIUM = os.environ.get("GLIDEWISP_CHROMIUM", "/usr/bin/chromium")

# Records every message the page sends on its WebSockets, so that tests can compare the text.
RECORDER = """
(() => {
  window.sentMessages = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    window.sentMessages.push(String(data));
    return send.call(this, data);
  };
})();
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DevTools:
    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.events = []

    async def call(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        await self.ws.send(json.dumps({"id": my_id, "method": method, "params": params}))
        while True:
            reply = json.loads(await asyncio.wait_for(self.ws.recv(), 30))
            if reply.get("id") == my_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error'].get('message')}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    async def wait_event(self, name, timeout=30):
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["method"] == name:
                    del self.events[i]
                    return event
            left = deadline - loop.time()
            if left <= 0:
                raise RuntimeError(f"no {name} within {timeout}s")
            message = json.loads(await asyncio.wait_for(self.ws.recv(), left))
            if "method" in message:
                self.events.append(message)


async def page_socket(port):
    loop = asyncio.get_running_loop()
    for _ in range(300):
        try:
            data = await loop.run_in_executor(
                None, lambda: urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=2).read())
            for target in json.loads(data):
                if target.get("type") == "page":
                    return target["webSocketDebuggerUrl"]
        except OSError:
            pass
        await asyncio.sleep(0.1)
    raise RuntimeError("Chromium did not offer a page")


async def main():
    profile = tempfile.mkdtemp(prefix="glidewisp-chromium-")
    port = free_port()
    browser = subprocess.Popen(
        [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--metrics-recording-only",
         f"--remote-debugging-port={port}", f"--user-data-dir={profile}", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    loop = asyncio.get_running_loop()
    try:
        url = await page_socket(port)
        async with websockets.connect(url, max_size=64 * 1024 * 1024, ping_interval=None) as ws:
            tools = DevTools(ws)
            await tools.call("Page.enable")
            await tools.call("Runtime.enable")
            await tools.call("Page.addScriptToEvaluateOnNewDocument", source=RECORDER)
            print("ok", flush=True)
            while True:
                line = await loop.run_in_executor(None, sys.stdin.readline)
                if not line:
                    break
                command, _, rest = line.rstrip("\n").partition(" ")
                try:
                    print(await run(tools, command, rest), flush=True)
                except Exception as error:  # reported to the test, which fails with it
                    print(f"error: {command}: {error!r}".replace("\n", " "), flush=True)
    finally:
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)


async def run(tools, command, rest):
    if command == "open":
        url, width, height, dpr = rest.split(" ")
        await tools.call("Emulation.setDeviceMetricsOverride", width=int(width), height=int(height),
                         deviceScaleFactor=float(dpr), mobile=True)
        await tools.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
        # By way of a blank page: a link that differs from the open one in its fragment only
        # would not load the page again.
        for target in ("about:blank", url):
            tools.events.clear()
            await tools.call("Page.navigate", url=target)
            await tools.wait_event("Page.loadEventFired")
        return "ok"
    if command == "eval":
        result = await tools.call("Runtime.evaluate", expression=rest, returnByValue=True,
                                  awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"].get("text", "exception"))
        return json.dumps(result["result"].get("value"), separators=(",", ":"))
    if command == "touch":
        kind, _, points = rest.partition(" ")
        await tools.call("Input.dispatchTouchEvent", type=kind, touchPoints=json.loads(points))
        return "ok"
    if command == "screenshot":
        shot = await tools.call("Page.captureScreenshot", format="png")
        with open(rest, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        return "ok"
    raise RuntimeError(f"unknown command {command!r}")


if __name__ == "__main__":
    asyncio.run(main())
