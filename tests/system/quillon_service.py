"""The built service as a child process of one test, and plain HTTP to it.

Fixtures (import them into a test module):
    nm        a fresh private system bus with the simulated NetworkManager
    service   service(**kwargs) builds a QuillonService against `nm`; every
              one is stopped by its pid after the test

    svc = QuillonService(tmp_path, bus_address, settings={"token_file": ...})
    svc.start()                       # waits until it answers on its port
    status, headers, body = svc.request("GET", "/api/v1/wifi")
    svc.log()                         # its standard output so far
    svc.stop()                        # by its pid: SIGTERM, then SIGKILL; gives
                                      # the exit status (0 for a clean shutdown)

Programs of the build (the service, tests/tools/*) are started through
`build_command`, so that they run under QUILLON_EMULATOR when it names one
(the armhf build: qemu-arm and its arguments). Waits go through `scaled`:
QUILLON_TIME_SCALE stretches them for the emulator's slowness. A case that
cannot run emulated is marked `native_only` (conftest.py).
"""
import http.client
import os
import shlex
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

BINARY = os.environ.get("QUILLON_BINARY", "quillon")
EMULATOR = shlex.split(os.environ.get("QUILLON_EMULATOR", ""))
TIME_SCALE = float(os.environ.get("QUILLON_TIME_SCALE", "1"))
SOURCE_DIR = Path(os.environ.get("QUILLON_SOURCE_DIR", Path(__file__).resolve().parents[2]))

# Where the service looks for its web UI when its settings file names none.
DEFAULT_WEBUI = "/usr/share/webui/"
INDEX_HTML = b"<!DOCTYPE html><title>test page</title><p>hello</p>\n"

sys.path.insert(0, str(SOURCE_DIR / "tests" / "harness"))
import nm_mock  # noqa: E402


@pytest.fixture
def nm():
    with nm_mock.NmMock() as mock:
        yield mock


@pytest.fixture
def service(tmp_path, nm):
    made = []

    def make(**kwargs):
        sub = tmp_path / f"svc{len(made)}"
        sub.mkdir()
        svc = QuillonService(sub, kwargs.pop("bus_address", nm.address), **kwargs)
        made.append(svc)
        return svc

    yield make
    for svc in made:
        svc.stop()


def build_command(program, *args):
    """The command line that runs `program` of the build with `args`."""
    return EMULATOR + [str(program), *map(str, args)]


def scaled(seconds):
    """A wait of `seconds` on the build machine, longer under the emulator."""
    return seconds * TIME_SCALE


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    text = str(value)
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def settings_toml(settings):
    return "".join(f"{key} = {toml_value(value)}\n" for key, value in settings.items())


class QuillonService:
    def __init__(self, tmp_path, bus_address, settings=None, settings_text=None,
                 webui=None, env=None, config_path=None):
        """`settings`: keys added to the settings file (a free port, the temp
        web UI and token file are filled in unless given); `settings_text`:
        the file's bytes instead; `config_path`: a path to pass as is;
        `webui`: the web UI directory (default: a temp one with INDEX_HTML)."""
        self.dir = Path(tmp_path)
        self.bus_address = bus_address
        self.extra_env = env or {}
        if webui is None:
            webui = self.dir / "webui"
            webui.mkdir(exist_ok=True)
            (webui / "index.html").write_bytes(INDEX_HTML)
        self.webui = Path(webui)
        self.token_file = self.dir / "token"
        self.settings = {"webui_path": str(self.webui), "token_file": str(self.token_file)}
        self.settings.update(settings or {})
        self.settings_text = settings_text
        self.config_path = config_path
        self.port = None
        self.process = None
        self.out_path = self.dir / "quillon.out"
        self.err_path = self.dir / "quillon.err"

    # -- process -----------------------------------------------------------

    def prepare(self):
        """Writes the settings file; gives the command line, environment and
        working directory the service runs with."""
        if "port" not in self.settings:
            self.settings["port"] = free_port()
        self.port = self.settings["port"]
        config = self.config_path
        if config is None:
            config = self.dir / "quillon.toml"
            if self.settings_text is not None:
                config.write_bytes(self.settings_text)
            else:
                config.write_text(settings_toml(self.settings))
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLON_WEB_")}
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        env.update(self.extra_env)
        workdir = self.dir / "cwd"  # no stray web-layer config file is found here
        workdir.mkdir(exist_ok=True)
        return build_command(BINARY, "--config", config), env, workdir

    def launch(self):
        """Starts the process and returns at once."""
        argv, env, workdir = self.prepare()
        self.process = subprocess.Popen(
            argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
            stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"))
        return self

    def start(self, timeout=15):
        """Starts the process and waits until it accepts connections."""
        for _attempt in range(3):
            self.launch()
            if self.wait_listening(timeout):
                return self
            if self.process.poll() is not None and b"bind" in self.err_path.read_bytes():
                self.settings.pop("port")  # another test took the port meanwhile
                continue
            break
        raise AssertionError(f"quillon did not start:\nstdout:\n{self.log()}\nstderr:\n{self.errors()}")

    def wait_listening(self, timeout):
        """True once this process listens on its port, which its own record
        says: a connection alone may reach another test's service that took
        the same free port first, while this one is still starting."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if any(line.startswith("Listening on http://") and line.endswith(f":{self.port}")
                   for line in self.log().splitlines()):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def wait_exit(self, timeout=15):
        return self.process.wait(timeout=scaled(timeout))

    def stop(self):
        if self.process is None:
            return None
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=scaled(10))
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        return self.process.returncode

    def log(self):
        return self.out_path.read_text(errors="replace") if self.out_path.exists() else ""

    def errors(self):
        return self.err_path.read_text(errors="replace") if self.err_path.exists() else ""

    def wait_for_log(self, text, timeout=10, interval=0.05):
        """`interval` 0 reads the log without pause, to act the moment the
        text appears."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if text in self.log():
                return True
            time.sleep(interval)
        return text in self.log()

    # -- HTTP --------------------------------------------------------------

    def request(self, method, path, body=None, headers=None, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=scaled(timeout))
        try:
            if isinstance(body, str):
                body = body.encode()
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            conn.close()

    def post_json(self, path, body, content_type="application/json", timeout=30):
        return self.request("POST", path, body=body, headers={"Content-Type": content_type},
                            timeout=timeout)
