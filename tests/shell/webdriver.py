"""A small W3C WebDriver client for WebKitWebDriver driving the real application."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, binary, args=(), env=None, log_path=None, timeout=60):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(log_path, "wb") if log_path else subprocess.DEVNULL
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env, stdout=self.log, stderr=self.log
        )
        deadline = time.time() + 20
        while True:
            try:
                self._request("GET", "/status", timeout=2)
                break
            except Exception:
                if time.time() > deadline or self.driver.poll() is not None:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]},
                }
            }
        }
        value = self._request("POST", "/session", caps, timeout=timeout)
        self.id = value["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            detail = e.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {e.code} {detail}") from None

    def cmd(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        self.cmd("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 10)

    def wait_for(self, script, timeout=30, what="condition"):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.execute(script):
                    return
            except WebDriverError:
                pass
            time.sleep(0.1)
        raise WebDriverError(f"timed out waiting for {what}")

    def window_rect(self):
        return self.cmd("GET", "/window/rect")

    def screenshot_png(self):
        import base64

        return base64.b64decode(self.cmd("GET", "/screenshot"))

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.id}", timeout=15)
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
