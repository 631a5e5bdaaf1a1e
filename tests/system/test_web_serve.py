"""Serving and shutdown of the web layer, driven over real sockets.

Each server is the test program tests/tools/web_test_server.cpp (a small
route set, not the service's routes) run as a child process on port 0 and
configured through the web layer's environment variables, so that tests can
send it signals and read its output and exit status.
"""
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import time
from pathlib import Path

import pytest

from quillon_service import build_command, scaled

TOOL = Path(os.environ.get("QUILLON_BUILD_DIR", "build")) / "tests" / "web_test_server"
FAILURE_STATUS = 1


class ServerProcess:
    def __init__(self, workdir, env=None, address="127.0.0.1", port=0, files=None, nofile=None):
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.out_path = self.workdir / "stdout"
        self.err_path = self.workdir / "stderr"
        base = {k: v for k, v in os.environ.items() if not k.startswith("QUILLON_WEB_")}
        base.update(env or {})
        args = build_command(TOOL, address, port, *([files] if files else []))
        # `nofile`: the most descriptors the server may hold.
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) if nofile else None
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            # The working directory holds no web configuration file of its own.
            self.proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                         cwd=self.workdir, env=base, preexec_fn=limit)
        self.port = None

    def stdout(self):
        return self.out_path.read_text(errors="replace")

    def stderr(self):
        return self.err_path.read_text(errors="replace")

    def wait_listening(self, timeout=20):
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            for line in self.stdout().splitlines():
                if line.startswith("Listening on http://"):
                    self.port = int(line.rsplit(":", 1)[1])
                    return self.port
            if self.proc.poll() is not None:
                raise AssertionError(f"server ended with {self.proc.returncode}: {self.stderr()}")
            time.sleep(0.02)
        raise AssertionError("server did not start listening:\n" + self.stdout())

    def wait_output(self, text, timeout=20):
        deadline = time.monotonic() + scaled(timeout)
        while text not in self.stdout():
            if time.monotonic() > deadline:
                raise AssertionError(f"no {text!r} in:\n{self.stdout()}")
            time.sleep(0.01)

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=scaled(timeout))

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=scaled(10))
        return s

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=scaled(10))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def launch_server(tmp_path):
    servers = []

    def _start(**kwargs):
        server = ServerProcess(tmp_path / f"server{len(servers)}", **kwargs)
        servers.append(server)
        return server

    yield _start
    for server in servers:
        server.stop()


def read_response(sock, buf=b"", head_only=False):
    """One response from the socket: (status, headers, body, rest of buffer)."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before a response: %r" % buf)
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers[name.strip().lower()] = value.strip()
    length = 0 if head_only else int(headers.get("content-length", "0"))
    while len(buf) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside a body")
        buf += chunk
    return status, headers, buf[:length], buf[length:]


def closed_by_server(sock, timeout=10):
    sock.settimeout(scaled(timeout))
    try:
        while True:
            if not sock.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def request(method, path, body=b"", headers=()):
    head = f"{method} {path} HTTP/1.1\r\nHost: test\r\n"
    if body or method == "POST":
        head += f"Content-Length: {len(body)}\r\n"
    for h in headers:
        head += h + "\r\n"
    return head.encode() + b"\r\n" + body


def chunked(method, path, chunks):
    data = f"{method} {path} HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
    for c in chunks:
        data += b"%x\r\n" % len(c) + c + b"\r\n"
    return data + b"0\r\n\r\n"


LIMIT = 16


@pytest.fixture
def http_server(launch_server, tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    (files / "big.bin").write_bytes(os.urandom(4 * 1024 * 1024))
    server = launch_server(env={"QUILLON_WEB_LIMITS": f"{{json = {LIMIT}}}", "QUILLON_WEB_KEEP_ALIVE": "1"},
                   files=files)
    server.wait_listening()
    return server


def test_requests_keep_alive_and_pipelining(http_server):
    with http_server.connect() as s:
        s.sendall(request("GET", "/"))
        status, headers, body, rest = read_response(s)
        assert (status, body) == (200, b"hello")
        assert headers["x-content-type-options"] == "nosniff"
        # The same connection takes the next request.
        s.sendall(request("POST", "/echo", b"again"))
        status, _, body, rest = read_response(s, rest)
        assert (status, body) == (200, b"again")
        # Three requests in one write are answered in order.
        s.sendall(request("POST", "/echo", b"one") + request("GET", "/block/50") + request("POST", "/echo", b"three"))
        bodies = []
        for _ in range(3):
            status, _, body, rest = read_response(s, rest)
            bodies.append(body)
        assert bodies == [b"one", b"done", b"three"]


def test_idle_connection_is_closed_after_keep_alive(http_server):
    with http_server.connect() as s:
        s.sendall(request("GET", "/"))
        read_response(s)
        assert closed_by_server(s, timeout=10)


def test_unread_body_is_drained_for_the_next_request(http_server):
    with http_server.connect() as s:
        s.sendall(request("POST", "/ignore", b"x" * 1000) + chunked("POST", "/ignore", [b"abc", b"def"]) +
                  request("GET", "/"))
        rest = b""
        statuses = []
        for _ in range(3):
            status, _, body, rest = read_response(s, rest)
            statuses.append((status, body))
        assert statuses == [(200, b"ignored"), (200, b"ignored"), (200, b"hello")]


@pytest.mark.parametrize("data,status", [
    (request("POST", "/echo", b"x" * LIMIT), 200),
    (chunked("POST", "/echo", [b"x" * 5, b"x" * (LIMIT - 5)]), 200),
    (request("POST", "/echo", b"x" * (LIMIT + 1)), 413),
    (chunked("POST", "/echo", [b"x" * LIMIT, b"y"]), 413),
    # Declared as far longer than it is: only the bytes that come count.
    (b"POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 100000\r\n\r\n" + b"x" * (LIMIT + 1), 413),
    # The limit falls inside a two-byte character: not UTF-8, whatever follows.
    (request("POST", "/echo", b"x" * (LIMIT - 1) + "é".encode() + b"tail"), 400),
    (request("POST", "/echo", b"\xff"), 400),
], ids=["exact", "exact-chunked", "over", "over-chunked", "over-declared-longer", "cut-character", "not-utf8"])
def test_body_limit(http_server, data, status):
    with http_server.connect() as s:
        s.sendall(data)
        got, _, body, _ = read_response(s)
        assert got == status
        if status == 200:
            assert body == b"x" * LIMIT


def test_head_sends_the_header_alone(http_server):
    with http_server.connect() as s:
        s.sendall(request("HEAD", "/") + request("GET", "/"))
        status, headers, _, rest = read_response(s, head_only=True)
        assert (status, headers["content-length"]) == (200, "5")
        # No body bytes came between the two responses.
        status, _, body, _ = read_response(s, rest)
        assert (status, body) == (200, b"hello")


def test_expect_continue(http_server):
    with http_server.connect() as s:
        # A handler that reads the body asks for it with "100 Continue".
        s.sendall(b"POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n")
        status, _, _, rest = read_response(s)
        assert status == 100
        s.sendall(b"ping")
        status, _, body, _ = read_response(s, rest)
        assert (status, body) == (200, b"ping")
    with http_server.connect() as s:
        # One that does not read it answers at once and closes, since the
        # client will not send the body unasked.
        s.sendall(b"POST /ignore HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n")
        status, headers, _, _ = read_response(s)
        assert (status, headers["connection"]) == (200, "close")
        assert closed_by_server(s)


def test_chunked_body_is_read_whole(http_server):
    with http_server.connect() as s:
        s.sendall(chunked("POST", "/echo", [b"hel", b"lo ", "wörld".encode()]))
        assert read_response(s)[2] == "hello wörld".encode()


@pytest.mark.parametrize("data,status", [
    (b"GET / HTTP/1.1\r\nHost: test\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", 431),
    (b"GET / HTTP/1.1\r\nHost test\r\n\r\n", 400),
    (b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" + b"\x00" * 40 + b"\r\n\r\n", 400),
    (b"POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: abc\r\n\r\n", 400),
], ids=["header-too-large", "bad-field", "not-http", "bad-length"])
def test_unreadable_request_gets_4xx_and_close(http_server, data, status):
    with http_server.connect() as s:
        s.sendall(data)
        got, headers, _, _ = read_response(s)
        assert got == status
        assert headers["x-frame-options"] == "SAMEORIGIN"
        assert closed_by_server(s)
    # The server goes on serving.
    with http_server.connect() as s:
        s.sendall(request("GET", "/"))
        assert read_response(s)[0] == 200


def test_peer_leaving_mid_response_ends_only_its_connection(http_server):
    for _ in range(5):
        s = http_server.connect()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(request("GET", "/big.bin"))
        s.recv(1000)
        s.close()
    with http_server.connect() as s:
        s.sendall(request("GET", "/big.bin"))
        status, _, body, _ = read_response(s)
        assert status == 200 and len(body) == 4 * 1024 * 1024
    assert http_server.proc.poll() is None


def test_file_bodies_are_sent_byte_exact(http_server, tmp_path):
    sizes = [0, 1, 4095, 65536 + 7, 3 * 1024 * 1024 + 5]
    files = {f"/f{size}.bin": os.urandom(size) for size in sizes}
    for path, data in files.items():
        (tmp_path / "files" / path[1:]).write_bytes(data)
    with http_server.connect() as s:
        # Pipelined, with a HEAD among them: each body ends exactly where the
        # next response begins.
        s.sendall(b"".join(request("GET", path) for path in files) + request("HEAD", "/f4095.bin") +
                  request("GET", "/f1.bin"))
        rest = b""
        for path, data in files.items():
            status, headers, body, rest = read_response(s, rest)
            assert (status, headers["content-length"], body == data) == (200, str(len(data)), True), path
        status, headers, _, rest = read_response(s, rest, head_only=True)
        assert (status, headers["content-length"]) == (200, "4095")
        assert read_response(s, rest)[2] == files["/f1.bin"]


def test_file_larger_than_4_gib_has_its_length(http_server, tmp_path):
    size = (5 << 30) + 3
    with open(tmp_path / "files" / "huge.bin", "wb") as f:
        f.truncate(size)  # sparse: takes no room
    with http_server.connect() as s:
        s.sendall(request("HEAD", "/huge.bin") + request("GET", "/"))
        status, headers, _, rest = read_response(s, head_only=True)
        assert (status, headers["content-length"]) == (200, str(size))
        assert read_response(s, rest)[2] == b"hello"


def test_file_that_shrinks_mid_send_ends_the_connection(http_server, tmp_path):
    data = os.urandom(16 * 1024 * 1024)
    path = tmp_path / "files" / "shrinks.bin"
    path.write_bytes(data)
    with socket.socket() as s:
        # A small window keeps most of the file on the server's side.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", http_server.port))
        s.sendall(request("GET", "/shrinks.bin"))
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += s.recv(65536)
        head, body = buf.split(b"\r\n\r\n", 1)
        assert b"Content-Length: %d" % len(data) in head
        os.truncate(path, 0)
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            body += chunk
    # What came is the file as it was; then the connection ended, short of
    # its Content-Length, rather than going on with other bytes.
    assert len(body) < len(data)
    assert body == data[:len(body)]
    assert http_server.proc.poll() is None


def test_blocking_handler_holds_only_its_worker(launch_server):
    server = launch_server(env={"QUILLON_WEB_WORKERS": "2"})
    server.wait_listening()
    with server.connect() as blocked, server.connect() as other:
        # Held long enough for the other requests, however slow the server runs.
        blocked.sendall(request("GET", f"/block/{round(scaled(2) * 1000)}"))
        time.sleep(scaled(0.2))
        for _ in range(3):
            other.sendall(request("GET", "/"))
            assert read_response(other)[2] == b"hello"
        # The blocked request is still being handled.
        blocked.setblocking(False)
        with pytest.raises(BlockingIOError):
            blocked.recv(1)
        blocked.setblocking(True)
        assert read_response(blocked)[2] == b"done"


def test_files_that_are_no_regular_files_forward_without_blocking(launch_server, tmp_path):
    files = tmp_path / "files"
    (files / "sub").mkdir(parents=True)
    (files / "page.txt").write_bytes(b"page")
    os.mkfifo(files / "pipe")
    os.mkfifo(files / "sub" / "index.html")  # the index of /sub/
    (files / "null").symlink_to("/dev/null")
    with socket.socket(socket.AF_UNIX) as unix:
        unix.bind(str(files / "sock"))
        unix.listen()
        # One blocking thread: an open that waited would hold every later file.
        server = launch_server(env={"QUILLON_WEB_MAX_BLOCKING": "1"}, files=files)
        server.wait_listening()
        with server.connect() as s:
            rest = b""
            for path in ("/pipe", "/sock", "/null", "/sub/", "/page.txt", "/pipe", "/page.txt"):
                s.sendall(request("GET", path))
                status, _, body, rest = read_response(s, rest)
                assert (status, body if status == 200 else None) == \
                    ((200, b"page") if path == "/page.txt" else (404, None)), path
        server.proc.send_signal(signal.SIGTERM)
        assert server.wait_exit() == 0
    assert server.stderr() == ""


# The sanitizers' own checks need a descriptor now and then (UBSan probes
# memory through a pipe), and here there is none to be had.
@pytest.mark.skipif(os.environ.get("QUILLON_SANITIZE") == "ON", reason="needs descriptors the server has used up")
def test_accept_failures_are_warned_at_most_once_a_second(launch_server):
    server = launch_server(nofile=64)
    server.wait_listening()
    start = time.monotonic()
    clients = []
    try:
        # Far more peers than descriptors: the rest wait in the backlog and
        # every retry to accept one fails.
        for _ in range(200):
            clients.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        server.wait_output("failed to accept a connection")
        time.sleep(3)
    finally:
        for c in clients:
            c.close()
    # Retrying goes on: once the peers have left, the server serves again.
    with server.connect() as s:
        s.sendall(request("GET", "/"))
        assert read_response(s)[2] == b"hello"
    time.sleep(1.5)  # the last failures are written a second after the warning before
    elapsed = time.monotonic() - start
    lines = [l for l in server.stdout().splitlines() if "failed to accept a connection" in l]
    assert 1 <= len(lines) <= int(elapsed) + 1
    counts = []
    for line in lines:
        m = re.fullmatch(r"Warning: failed to accept a connection: Too many open files \((\d+) failures?\)", line)
        assert m, line
        counts.append(int(m.group(1)))
    assert counts[0] == 1  # the first of a flood is written at once
    assert sum(counts) >= len(lines)


def test_limit_zero(launch_server):
    server = launch_server(env={"QUILLON_WEB_LIMITS": "{json = 0}"})
    server.wait_listening()
    with server.connect() as s:
        s.sendall(request("POST", "/echo", b""))
        status, _, body, rest = read_response(s)
        assert (status, body) == (200, b"")
        s.sendall(request("POST", "/echo", b" "))
        assert read_response(s, rest)[0] == 413


# --- signals -------------------------------------------------------------

@pytest.mark.parametrize("sig,name", [(signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")])
def test_signal_while_idle_shuts_down(launch_server, sig, name):
    server = launch_server()
    server.wait_listening()
    server.proc.send_signal(sig)
    assert server.wait_exit() == 0
    assert f"Warning: Received {name}. Requesting shutdown." in server.stdout()
    assert server.stderr() == ""


def refused_soon(port, seconds=5):
    deadline = time.monotonic() + scaled(seconds)
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=scaled(seconds)).close()
        except ConnectionRefusedError:
            return True
        time.sleep(0.05)
    return False


def test_shutdown_serves_open_connections_for_their_grace(launch_server):
    server = launch_server(env={"QUILLON_WEB_SHUTDOWN": "{grace = %d, mercy = 0}" % round(scaled(2))})
    server.wait_listening()
    with server.connect() as idle:
        # One exchange first, so that the connection has surely been accepted.
        idle.sendall(request("GET", "/"))
        read_response(idle)
        server.proc.send_signal(signal.SIGTERM)
        server.wait_output("Requesting shutdown.")
        # The open connection is still served; new ones are not accepted.
        idle.sendall(request("GET", "/"))
        assert read_response(idle)[:3:2] == (200, b"hello")
        # The listener closes just after the record: refused from then on.
        assert refused_soon(server.port)
        server.proc.send_signal(signal.SIGINT)
        assert closed_by_server(idle)
        assert server.wait_exit() == 0
    out = server.stdout()
    assert "Warning: Received SIGTERM. Requesting shutdown." in out
    assert "Warning: Received SIGINT. Shutdown already in progress." in out


def test_sigterm_during_a_fast_download_ends_it_at_the_grace(launch_server, tmp_path):
    # One worker, and a reader that takes the bytes as fast as they come, so
    # that the socket seldom fills: the download still ends at the grace, and
    # the shutdown completes within it. Repeated, as a late end does not show
    # in every run.
    files = tmp_path / "files"
    files.mkdir()
    huge = files / "huge.bin"
    with open(huge, "wb") as f:
        f.truncate(1 << 30)  # sparse: no room on disk, only page cache while read
    grace = round(scaled(1))
    try:
        for run in range(4):
            server = launch_server(env={"QUILLON_WEB_WORKERS": "1", "QUILLON_WEB_LOG_LEVEL": "normal",
                                        "QUILLON_WEB_SHUTDOWN": "{grace = %d, mercy = 0}" % grace}, files=files)
            server.wait_listening()
            with server.connect() as s:
                # Pipelined, so that the download outlasts the grace; MSG_TRUNC
                # drops the bytes in the kernel instead of copying them out.
                s.sendall(request("GET", "/huge.bin") * 8)
                buf = bytearray(64 << 20)
                received = 0
                while received < (64 << 20):
                    received += s.recv_into(buf, 0, socket.MSG_TRUNC)
                server.proc.send_signal(signal.SIGTERM)
                signalled = time.monotonic()
                try:
                    while s.recv_into(buf, 0, socket.MSG_TRUNC):
                        pass
                except ConnectionResetError:
                    pass
                ended = time.monotonic() - signalled
            assert server.wait_exit() == 0, (run, server.stdout())
            assert "Graceful shutdown completed successfully." in server.stdout(), run
            assert grace - 0.05 <= ended <= grace + scaled(0.3), (run, ended)
    finally:
        huge.unlink()  # and its pages with it


def test_sigpipe_as_shutdown_signal_comes_only_from_kill(launch_server, tmp_path):
    # The kernel raises SIGPIPE on the server's own thread when a peer leaves
    # while a file body is sent to it: that is no shutdown request, only a
    # SIGPIPE sent to the process is.
    files = tmp_path / "files"
    files.mkdir()
    (files / "big.bin").write_bytes(os.urandom(16 << 20))
    server = launch_server(env={"QUILLON_WEB_SHUTDOWN": '{signals = ["term", "pipe"]}'}, files=files)
    server.wait_listening()
    buf = bytearray(1 << 16)
    for peer in range(100):
        with server.connect() as s:
            s.sendall(request("GET", "/big.bin"))
            leave_after = peer * 104729 % (8 << 20) + 1
            received = 0
            while received < leave_after:
                n = s.recv_into(buf)
                if not n:
                    break
                received += n
            if peer % 2:  # a reset rather than a close
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        assert server.proc.poll() is None, (peer, server.stdout())
    with server.connect() as s:
        s.sendall(request("GET", "/"))
        assert read_response(s)[2] == b"hello"
    assert "Received SIGPIPE" not in server.stdout()
    server.proc.send_signal(signal.SIGPIPE)
    assert server.wait_exit() == 0
    assert "Warning: Received SIGPIPE. Requesting shutdown." in server.stdout()


def test_sigint_without_ctrlc_takes_its_default_action(launch_server):
    server = launch_server(env={"QUILLON_WEB_SHUTDOWN": "{ctrlc = false}"})
    server.wait_listening()
    server.proc.send_signal(signal.SIGINT)
    assert server.wait_exit() == -signal.SIGINT
    assert "Received" not in server.stdout()


@pytest.mark.parametrize("force", [True, False])
def test_handler_blocked_past_the_timeouts_fails_the_shutdown(launch_server, force):
    env = {"QUILLON_WEB_SHUTDOWN": "{grace = 0, mercy = 0, force = %s}" % str(force).lower(),
           "QUILLON_WEB_WORKERS": "2"}
    server = launch_server(env=env)
    server.wait_listening()
    with server.connect() as s:
        # Blocked well past the shutdown's 500 ms wait for the threads.
        s.sendall(request("GET", f"/block/{round(scaled(3) * 1000)}"))
        server.wait_output("blocked handler started")
        server.proc.send_signal(signal.SIGTERM)
        assert server.wait_exit() == FAILURE_STATUS
    out = server.stdout()
    assert "Warning: Shutdown failed: server executing after timeouts." in out
    assert "aborting due to failed shutdown" in server.stderr()
    # Without force the process waits for the handler, which then logs.
    assert ("blocked handler returned" in out) == (not force)


# --- start-up failures -----------------------------------------------------

@pytest.mark.parametrize("env,address,message", [
    ({"QUILLON_WEB_WORKERS": "0"}, "127.0.0.1", "Worker threads cannot be set to 0"),
    ({"QUILLON_WEB_WORKERS": "0", "QUILLON_WEB_MAX_BLOCKING": "0"}, "127.0.0.1", "Worker threads cannot be set to 0"),
    ({"QUILLON_WEB_MAX_BLOCKING": "0"}, "127.0.0.1", "Max blocking threads cannot be set to 0"),
    ({}, "localhost", "aborting due to invalid configuration"),
    ({"QUILLON_WEB_ADDRESS": "localhost"}, "127.0.0.1", "aborting due to configuration error(s)"),
], ids=["workers-0", "both-0", "max-blocking-0", "merged-host-name", "own-host-name"])
def test_start_up_failure(launch_server, env, address, message):
    server = launch_server(env=env, address=address)
    assert server.wait_exit() == FAILURE_STATUS
    assert server.stderr() == message + "\n"
    assert "Listening on" not in server.stdout()


def test_runtime_refusals_write_nothing_to_the_log(launch_server):
    server = launch_server(env={"QUILLON_WEB_WORKERS": "0"})
    assert server.wait_exit() == FAILURE_STATUS
    assert server.stdout() == ""


def test_port_in_use_is_a_bind_error(launch_server):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        server = launch_server(port=taken.getsockname()[1])
        assert server.wait_exit() == FAILURE_STATUS
    assert server.stderr() == "aborting due to socket bind error\n"
    assert "Error: " in server.stdout()


@pytest.mark.parametrize("address,url_host", [("127.0.0.1", "127.0.0.1"), ("::1", "[::1]")])
def test_port_zero_binds_a_chosen_port(launch_server, address, url_host):
    if address == "::1" and not socket.has_ipv6:
        pytest.skip("no IPv6")
    server = launch_server(address=address)
    port = server.wait_listening()
    assert port != 0
    assert f"Listening on http://{url_host}:{port}" in server.stdout()
    with socket.create_connection((address, port), timeout=scaled(10)) as s:
        s.sendall(request("GET", "/"))
        assert read_response(s)[0] == 200
