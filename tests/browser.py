"""Debian's chromium, headless, driven through chromedriver's WebDriver protocol (plain HTTP and
JSON): open a page, run a script in it, read its console, resize it, take a screenshot."""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Browser:
    def __init__(self, width=1280, height=900):
        for program in ("chromium", "chromedriver"):
            if shutil.which(program) is None:
                raise RuntimeError(f"{program} is not installed: scripts/setup.sh --tests installs it")
        self.profile = tempfile.mkdtemp(prefix="filterbench-browser-")
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        # The browser's caches and settings go into the profile folder, removed at the end, not the
        # user's home.
        environment = dict(os.environ, HOME=self.profile, XDG_CONFIG_HOME=self.profile,
                           XDG_CACHE_HOME=self.profile)
        self.driver = subprocess.Popen(["chromedriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=environment)
        deadline = time.monotonic() + 30
        while True:
            try:
                if self._request("GET", "/status")["value"].get("ready"):
                    break
            except (urllib.error.URLError, ConnectionError):
                pass
            if time.monotonic() > deadline or self.driver.poll() is not None:
                self.close()
                raise RuntimeError("chromedriver did not start")
            time.sleep(0.1)
        options = {"binary": shutil.which("chromium"),
                   "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                            "--no-first-run", f"--user-data-dir={self.profile}", f"--window-size={width},{height}"]}
        capabilities = {"browserName": "chrome", "goog:chromeOptions": options,
                        "goog:loggingPrefs": {"browser": "ALL"}}
        try:
            answer = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        except Exception:
            self.close()
            raise
        self.session = answer["value"]["sessionId"]

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}") from None

    def _session(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)["value"]

    def open(self, path):
        self._session("POST", "/url", {"url": "file://" + os.path.abspath(path)})

    def run(self, script, *arguments):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(arguments)})

    def console(self):
        """The browser's log since the last call: [{level, message}, ...]."""
        return self._session("POST", "/se/log", {"type": "browser"})

    def resize(self, width, height):
        self._session("POST", "/window/rect", {"width": width, "height": height})

    def screenshot(self, path):
        with open(path, "wb") as file:
            file.write(base64.b64decode(self._session("GET", "/screenshot")))

    def close(self):
        try:
            if getattr(self, "session", None):
                self._request("DELETE", f"/session/{self.session}")
        except Exception:
            pass
        finally:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
