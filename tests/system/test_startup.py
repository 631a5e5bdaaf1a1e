"""Start-up end to end: the settings file, the watchdog thread and the exit."""
import errno
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

from quillon_service import DEFAULT_WEBUI, INDEX_HTML, free_port, nm, scaled, service  # noqa: F401 (fixtures)

# Loaded with LD_PRELOAD, it makes the system refuse every new thread.
REFUSE_THREADS = Path(os.environ.get("QUILLON_BUILD_DIR", "build")) / "tests" / "librefuse_threads.so"

RECORD = "Error: Unable to parse configfile: E: "

# How the settings file is given, and a text the error record must hold.
BAD_SETTINGS = {
    "missing": (lambda d: d / "absent.toml", "No such file or directory"),
    "directory": (lambda d: d, "Is a directory"),
    "syntax_error": (lambda d: write(d / "q.toml", b'port = 8001\nwebui_path = "/srv\n'), ""),
    "one_faulty_value": (lambda d: write(d / "q.toml", b'webui_path = "/srv"\nport = 70000\n'), ""),
    "not_utf8": (lambda d: write(d / "q.toml", b'hotspot_ssid = "caf\xe9"\n'), "UTF-8"),
    "non_ascii_key": (lambda d: write(d / "q.toml", "é = 1\n".encode()), "line 1, column 1"),
    "table_header_without_key": (lambda d: write(d / "q.toml", b"[!\n"), "line 1, column 2"),
    "two_byte_order_marks": (lambda d: write(d / "q.toml", b"\xef\xbb\xbf\xef\xbb\xbfport = 8001\n"),
                             "line 1, column 1"),
    "malformed_pass_phrase": (lambda d: write(d / "q.toml", b"hotspot_psk = falsZq7secret\n"),
                              "line 1, column 19: invalid value for key `hotspot_psk`"),
    "typo_after_the_pass_phrase": (
        lambda d: write(d / "q.toml",
                        b'port = 8080\nhotspot_psk = "a-long-pass-phrase"\ntoken_file = /run/quillon/token\n'),
        "line 3, column 14: Error while parsing value: could not determine value type"),
    # Deep keys and values: read by recursion, they would overflow the stack.
    "key_of_a_million_parts": (lambda d: write(d / "q.toml", deep_key(1_000_000) + b" = 1\n"),
                               "line 1, column 201: Error while parsing key: exceeded maximum dotted keys depth"),
    "deep_key_in_a_string_then_an_error": (
        lambda d: write(d / "q.toml", b'x = """\n' + deep_key(300_000) + b' = 1\n"""\nport = =\n'),
        "line 4, column 8: "),
    "inline_tables_with_deep_keys": (
        lambda d: write(d / "q.toml", b"x = " + (b"{" + deep_key(100) + b" = ") * 127 + b"1" + b"}" * 127 + b"\n"),
        "Error while parsing value: exceeded maximum nested value depth"),
}


def write(path, data):
    path.write_bytes(data)
    return path


def deep_key(parts):
    """A key of so many parts: a.a.a…a"""
    return b".".join([b"a"] * parts)


@pytest.mark.parametrize("make,reason", BAD_SETTINGS.values(), ids=BAD_SETTINGS.keys())
def test_unreadable_settings_are_logged_and_every_default_applies(service, tmp_path, make, reason):
    if os.path.exists(DEFAULT_WEBUI):
        pytest.skip(f"{DEFAULT_WEBUI} exists here, so the defaults would start a real service")
    svc = service(config_path=make(tmp_path)).launch()
    assert svc.wait_exit() > 0  # an exit of its own, not a signal
    log = svc.log()
    assert log.startswith(RECORD), log[:1000]
    assert reason in log.splitlines()[0]
    # The default web UI directory is the one refused, so no file setting survived.
    assert f"path '{DEFAULT_WEBUI}' is not a directory." in log
    assert "invalid directory: refusing to continue" in svc.errors()
    assert "q7secret" not in log and "falsZ" not in log


# The web layer's own sources: a file or variable value that is not valid
# TOML in a way that reaches the reader's faulty corners, and what the log
# must hold (a text, or each of several).
WEB_SOURCE_FAULTS = {
    "file_table_header_without_key": (
        lambda d: {"QUILLON_WEB_CONFIG": str(write(d / "web.toml", b"[!\n"))},
        "expected bare key starting character or string delimiter, saw '!'"),
    "file_non_ascii_key": (
        lambda d: {"QUILLON_WEB_CONFIG": str(write(d / "web.toml", "[default]\né = 1\n".encode()))},
        "saw 'é'"),
    "variable_non_ascii_text": (
        lambda d: {"QUILLON_WEB_LOG_LEVEL": "élevé"},
        "unknown variant: found `élevé`, expected `off`, `debug`, `normal`, `critical`"),
    "file_key_of_200000_parts": (
        lambda d: {"QUILLON_WEB_CONFIG": str(write(d / "web.toml", b"[default]\n" + deep_key(200_000) + b" = 1\n"))},
        ("Error while parsing key: exceeded maximum dotted keys depth of 100 (TOML_MAX_DOTTED_KEYS_DEPTH)\n",
         "/web.toml:2:201\n")),
    "file_inline_tables_with_deep_keys": (
        lambda d: {"QUILLON_WEB_CONFIG": str(write(d / "web.toml", b"[default]\nx = " +
                                                   (b"{" + deep_key(100) + b" = ") * 127 + b"1" + b"}" * 127))},
        "Error while parsing value: exceeded maximum nested value depth of 128 (TOML_MAX_NESTED_VALUES)"),
    # Not TOML, so the variable's text, which no setting takes.
    "variable_key_of_50000_parts": (
        lambda d: {"QUILLON_WEB_LIMITS": "{" + deep_key(50_000).decode() + " = 1}"},
        "invalid type: found string \"{a.a.a."),
}


@pytest.mark.parametrize("make_env,problem", WEB_SOURCE_FAULTS.values(), ids=WEB_SOURCE_FAULTS.keys())
def test_faulty_web_layer_source_ends_start_up(service, tmp_path, make_env, problem):
    svc = service(env=make_env(tmp_path)).launch()
    assert svc.wait_exit() > 0  # an exit of its own, not a signal
    assert svc.errors() == "aborting due to configuration error(s)\n"
    log = svc.log()
    for part in problem if isinstance(problem, tuple) else (problem,):
        assert part in log, log[:1000]
    assert "Listening on" not in log


def test_web_layer_variable_that_is_not_toml_is_its_text(service):
    svc = service(env={"QUILLON_WEB_IDENT": "Ñandú"}).start()
    _, headers, _ = svc.request("GET", "/index.html")
    # http.client reads header bytes as Latin-1.
    assert headers["server"].encode("latin-1") == "Ñandú".encode()


def test_settings_are_used_and_sigterm_ends_with_status_0(nm, service):
    svc = service().start()
    assert svc.request("GET", "/")[::2] == (200, INDEX_HTML)
    os.kill(svc.process.pid, signal.SIGTERM)
    assert svc.wait_exit() == 0
    assert "Unable to parse configfile" not in svc.log()


def test_the_harness_waits_for_its_own_service_not_for_any_on_the_port(nm, service):
    # Another test's service may take the free port chosen for this one before
    # this one binds it; an answer on the port must not count as this start.
    other = service().start()
    svc = service(settings={"port": other.port}).start()
    assert svc.port != other.port
    os.kill(svc.process.pid, signal.SIGTERM)
    assert svc.wait_exit() == 0


def test_watchdog_checks_connectivity_beside_the_server(nm, service):
    svc = service().start()
    assert svc.wait_for_log("Listening on")
    calls = lambda: len(nm.calls("/org/freedesktop/NetworkManager", "CheckConnectivity"))
    first = calls()
    # Once a second; two more checks show it keeps running.
    deadline = time.monotonic() + scaled(10)
    while calls() < first + 2 and time.monotonic() < deadline:
        time.sleep(0.1)
    assert calls() >= first + 2


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
@pytest.mark.native_only(reason="strace would follow qemu-arm, whose own threads and writes are not the service's")
def test_watchdog_thread_starts_before_a_failing_web_set_up(service, tmp_path):
    argv, env, workdir = service(webui=tmp_path / "no-webui").prepare()
    trace = tmp_path / "trace"
    # The thread's creation shows in the trace even when the process ends
    # before the thread has got to run.
    result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3,write",
                             "-o", str(trace)] + argv,
                            cwd=workdir, env=env, capture_output=True, timeout=30)
    assert result.returncode != 0
    assert b"invalid directory: refusing to continue" in result.stderr
    lines = trace.read_text().splitlines()
    spawn = next(i for i, l in enumerate(lines) if "CLONE_THREAD" in l)
    refusal = next(i for i, l in enumerate(lines) if l.split("(")[0].endswith("write") and "invalid directory" in l)
    assert spawn < refusal
    size = re.search(r"stack_size=(0x[0-9a-f]+)", lines[spawn])
    if size:  # clone3: the stack mapping, a little less than the 2 MiB asked for
        assert 0x1F0000 <= int(size.group(1), 16) <= 0x200000
    assert sum("CLONE_THREAD" in l for l in lines) == 1


def test_a_peer_that_hangs_up_mid_response_does_not_end_the_process(nm, service):
    svc = service()
    (svc.webui / "big.bin").write_bytes(b"x" * (16 << 20))
    svc.start()
    for _ in range(3):
        with socket.create_connection(("127.0.0.1", svc.port)) as s:
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            s.recv(1024)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    assert svc.request("GET", "/")[::2] == (200, INDEX_HTML)
    assert svc.process.poll() is None


@pytest.mark.parametrize("signals", ['["term", "pipe"]', '["term"]'], ids=["sigpipe_a_shutdown_signal", "default"])
def test_standard_output_whose_reader_left_ends_nothing(service, tmp_path, signals):
    # As under a supervisor whose logger ended: every later line fails with
    # EPIPE, the watchdog's each second and the log's for each connect request
    # (there is no bus, so both fail), and the kernel raises SIGPIPE on the writing thread.
    svc = service(bus_address=f"unix:path={tmp_path / 'no-bus'}",
                  env={"QUILLON_WEB_WORKERS": "2", "QUILLON_WEB_SHUTDOWN": f"{{signals = {signals}}}"})
    argv, env, workdir = svc.prepare()
    with open(svc.err_path, "wb") as err:
        svc.process = subprocess.Popen(argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=err)
    with svc.process.stdout as out:
        for line in out:
            if line.startswith(b"Listening on http://"):
                break
    deadline = time.monotonic() + scaled(3)
    while time.monotonic() < deadline:
        assert svc.post_json("/api/v1/wifi/1", '{"ssid": "net", "psk": "secret-1"}', timeout=10)[0] == 200
        time.sleep(0.1)
    assert svc.process.poll() is None
    # The log's failed writes are told where they always are.
    assert "Broken pipe\n" in svc.errors()
    os.kill(svc.process.pid, signal.SIGTERM)
    assert svc.wait_exit() == 0


@pytest.mark.native_only(reason="the preload would go into the emulator, not the service")
def test_a_refused_watchdog_thread_ends_start_up_and_keeps_the_settings_record(service, tmp_path):
    if not REFUSE_THREADS.exists():
        pytest.skip(f"{REFUSE_THREADS} is not built")
    env = {"LD_PRELOAD": str(REFUSE_THREADS),
           # The sanitizer build's runtime must otherwise be the first library loaded.
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    svc = service(config_path=tmp_path / "absent.toml", env=env).launch()
    assert svc.wait_exit() != 0
    assert svc.errors() == f"failed to spawn the watchdog thread: {os.strerror(errno.EAGAIN)}\n"
    # The record issued before the log existed, and nothing of a web server.
    lines = svc.log().splitlines()
    assert len(lines) == 1 and lines[0].startswith(RECORD), lines
    assert "No such file or directory" in lines[0]


def test_sigterm_the_moment_it_listens_is_a_graceful_shutdown(nm, service):
    # The signals are caught before the socket listens, so a SIGTERM sent on
    # the "Listening on" record is never the signal's default action. A gap
    # there would end a fair share of the runs; forty leave it no room.
    for _ in range(40):
        svc = service(env={"QUILLON_WEB_LOG_LEVEL": "normal"}).launch()
        assert svc.wait_for_log("Listening on", interval=0), svc.errors()
        os.kill(svc.process.pid, signal.SIGTERM)
        assert svc.wait_exit() == 0, svc.log()
        log = svc.log()
        assert "Warning: Received SIGTERM. Requesting shutdown." in log
        assert "Graceful shutdown completed successfully." in log


def test_a_webui_path_holding_a_nul_is_not_a_directory(service):
    # Cut at the NUL the name would be /tmp, a directory; the whole name is none.
    svc = service(settings_text=b'webui_path = "/tmp\\u0000x"\nport = %d\n' % free_port()).launch()
    assert svc.wait_exit() != 0
    assert svc.errors() == "invalid directory: refusing to continue\n"
    assert svc.log() == ("Error: Static file server path '/tmp\\u{0}x' is not a directory.\n"
                         "   >> Aborting early to prevent inevitable handler failure.\n")
