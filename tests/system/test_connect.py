"""POST /api/v1/wifi/<_id> end to end: the connect call NetworkManager gets,
the token file, and bodies that are refused."""
import contextlib
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from quillon_service import nm, scaled, service  # noqa: F401 (fixtures)
from test_web_serve import read_response

MANAGER = "/org/freedesktop/NetworkManager"
MANAGER_IFACE = "org.freedesktop.NetworkManager"
PSK = "hunter2-secret"
ACTIVATED = ("ret = (dbus.ObjectPath('/org/freedesktop/NetworkManager/Settings/1'), "
             "dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/1'))")


@pytest.fixture
def devices(nm):
    devs = [nm.add_wifi_device("wlan0", "wlan0"), nm.add_wifi_device("wlan1", "wlan1")]
    nm.add_method(MANAGER, MANAGER_IFACE, "AddAndActivateConnection", "a{sa{sv}}oo", "oo", ACTIVATED)
    return devs


def connects(nm):
    return nm.calls(MANAGER, "AddAndActivateConnection")


def body(ssid="net", psk=PSK, **token):
    return json.dumps({"ssid": ssid, "psk": psk, **token})


def test_connect_sends_a_wpa_psk_profile_for_the_first_device(nm, service, devices):
    svc = service().start()
    assert svc.post_json("/api/v1/wifi/1", body(ssid="Café")) [::2] == (200, b"")
    [(settings, device, specific)] = connects(nm)
    assert (device, specific) == (devices[0], "/")
    assert bytes(settings["802-11-wireless"]["ssid"]) == "Café".encode()
    assert settings["802-11-wireless-security"]["key-mgmt"] == "wpa-psk"
    assert settings["802-11-wireless-security"]["psk"] == PSK
    assert settings["connection"]["interface-name"] == "wlan0"
    assert settings["ipv4"]["method"] == "auto" and settings["ipv6"]["method"] == "auto"
    svc.stop()
    assert "Error" not in svc.log() and PSK not in svc.log()


@pytest.mark.parametrize("path", ["/api/v1/wifi/1", "/api/v1/wifi/abc", "/api/v1/wifi/%41%20b"])
@pytest.mark.parametrize("content_type", ["application/json", "application/json; charset=utf-8",
                                          "APPLICATION/JSON"])
def test_any_id_and_json_content_type_reach_the_route(nm, service, devices, path, content_type):
    svc = service().start()
    assert svc.post_json(path, body(), content_type)[0] == 200
    assert len(connects(nm)) == 1


@pytest.mark.parametrize("content_type", [None, "text/plain", "application/*"])
def test_other_content_types_get_404(nm, service, devices, content_type):
    svc = service().start()
    headers = {"Content-Type": content_type} if content_type else {}
    assert svc.request("POST", "/api/v1/wifi/1", body=body(), headers=headers)[0] == 404
    assert connects(nm) == []


def test_absolute_form_target_reaches_the_route(nm, service, devices):
    svc = service().start()
    target = f"http://127.0.0.1:{svc.port}/api/v1/wifi/1"
    assert svc.post_json(target, body(token="T"))[::2] == (200, b"")
    assert len(connects(nm)) == 1
    assert svc.token_file.read_bytes() == b"T"
    assert svc.stop() == 0


def test_scan_path_never_reaches_connect(nm, service, devices):
    svc = service().start()
    assert svc.post_json("/api/v1/wifi/scan", body(token="T"))[::2] == (200, b"")
    assert connects(nm) == []
    assert not svc.token_file.exists()


# Body, and what the token file holds afterwards (None: left as it was).
TOKEN_CASES = {
    "absent": (body(), None),
    "null": (body(token=None), None),
    "empty": (body(token=""), b""),
    "plain": (body(token="tok-123"), b"tok-123"),
    "line_ends_inside": (body(token="a\nb\r\n"), b"a\nb\r\n"),
    "non_ascii": (body(token="jeton-é"), "jeton-é".encode()),
    "array_form": (json.dumps(["net", PSK, "T"]), b"T"),
    "array_form_null": (json.dumps(["net", PSK, None]), None),
}


@pytest.mark.parametrize("existing", [b"old token", None], ids=["existing", "no_file"])
@pytest.mark.parametrize("request_body,expected", TOKEN_CASES.values(), ids=TOKEN_CASES.keys())
def test_token_file(nm, service, devices, existing, request_body, expected):
    svc = service()
    if existing is not None:
        svc.token_file.write_bytes(existing)
    svc.start()
    assert svc.post_json("/api/v1/wifi/7", request_body)[::2] == (200, b"")
    assert len(connects(nm)) == 1
    if expected is None:
        assert (svc.token_file.read_bytes() if svc.token_file.exists() else None) == existing
    else:
        assert svc.token_file.read_bytes() == expected


def test_token_file_in_a_missing_directory_is_logged_and_answered_200(nm, service, devices, tmp_path):
    svc = service(settings={"token_file": str(tmp_path / "no" / "such" / "token")}).start()
    assert svc.post_json("/api/v1/wifi/1", body(token="T"))[::2] == (200, b"")
    assert svc.wait_for_log("Error: unable to create file for token: No such file or directory")
    assert svc.request("GET", "/api/v1/wifi")[0] == 200  # still serving


def test_a_link_in_the_token_files_place_is_not_followed(nm, service, devices, tmp_path):
    target = tmp_path / "precious"
    target.write_bytes(b"keep me")
    svc = service()
    svc.token_file.symlink_to(target)
    svc.start()
    assert svc.post_json("/api/v1/wifi/1", body(token="T"))[::2] == (200, b"")
    assert svc.wait_for_log("Error: unable to create file for token: Too many levels of symbolic links\n")
    assert target.read_bytes() == b"keep me"
    assert svc.token_file.is_symlink()
    assert svc.request("GET", "/api/v1/wifi")[0] == 200  # still serving
    os.kill(svc.process.pid, signal.SIGTERM)
    assert svc.wait_exit() == 0


# A FIFO in the token file's place, and what its failure is logged as. The
# large token is more than a pipe holds, and within the body's limit.
FIFO_CASES = {
    "no_reader": (False, "T", "Error: unable to create file for token: No such device or address\n"),
    "reader_takes_nothing": (True, "x" * (512 << 10),
                             "Error: Error writing token: Resource temporarily unavailable\n"),
}


@pytest.mark.parametrize("reader,token,failure", FIFO_CASES.values(), ids=FIFO_CASES.keys())
def test_a_fifo_in_the_token_files_place_never_holds_a_request(nm, service, devices,
                                                              reader, token, failure):
    # Two workers: requests that waited on the FIFO would soon hold them all.
    svc = service(env={"QUILLON_WEB_WORKERS": "2"})
    os.mkfifo(svc.token_file)
    held = os.open(svc.token_file, os.O_RDONLY | os.O_NONBLOCK) if reader else None
    try:
        svc.start()
        for _ in range(4):
            assert svc.post_json("/api/v1/wifi/1", body(token=token), timeout=10)[::2] == (200, b"")
        assert len(connects(nm)) == 4
        assert svc.wait_for_log(failure)
        assert svc.request("GET", "/api/v1/wifi", timeout=10)[0] == 200  # still serving
        os.kill(svc.process.pid, signal.SIGTERM)
        assert svc.wait_exit() == 0
    finally:
        if held is not None:
            os.close(held)
    assert svc.log().count(failure) == 4
    assert svc.token_file.is_fifo()


# Opens the FIFO for reading and closes it again, over and over, for at most
# the given seconds: a reader that comes and goes.
COMING_AND_GOING = """
import os, sys, time
end = time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    os.close(os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK))
"""


def test_a_token_fifo_whose_reader_left_is_a_failed_write_even_with_sigpipe_a_shutdown_signal(
        nm, service, devices):
    # A reader there at the open and gone at the write: the write fails with
    # EPIPE, and the kernel raises SIGPIPE on the writing worker. That is no
    # shutdown request; only a SIGPIPE sent to the process is, and it still is.
    svc = service(env={"QUILLON_WEB_WORKERS": "2", "QUILLON_WEB_SHUTDOWN": '{signals = ["term", "pipe"]}'})
    os.mkfifo(svc.token_file)
    failure = "Error: Error writing token: Broken pipe\n"
    reader = subprocess.Popen([sys.executable, "-c", COMING_AND_GOING, str(svc.token_file), str(scaled(120))])
    try:
        svc.start()
        for sent in range(3000):
            assert svc.post_json("/api/v1/wifi/1", body(token="T" * 64), timeout=10)[::2] == (200, b""), sent
            if svc.log().count(failure) >= 3:
                break
        assert svc.log().count(failure) >= 3
        assert svc.request("GET", "/api/v1/wifi", timeout=10)[0] == 200  # still serving
    finally:
        reader.kill()
        reader.wait()
    assert "Received SIGPIPE" not in svc.log()
    os.kill(svc.process.pid, signal.SIGPIPE)
    assert svc.wait_exit() == 0
    assert svc.log().count("Received SIGPIPE") == 1
    assert "Warning: Received SIGPIPE. Requesting shutdown.\n" in svc.log()


def test_failed_connect_is_logged_and_the_token_still_written(nm, service, devices):
    nm.fail_method(MANAGER, MANAGER_IFACE, "AddAndActivateConnection", "a{sa{sv}}oo",
                   "org.freedesktop.NetworkManager.PermissionDenied", "not allowed to connect")
    svc = service().start()
    assert svc.post_json("/api/v1/wifi/1", body(token="T"))[::2] == (200, b"")
    assert svc.wait_for_log("Error: Error: not allowed to connect\n")
    assert svc.token_file.read_bytes() == b"T"
    assert PSK not in svc.log()


def test_connect_without_wifi_device_is_logged(nm, service):
    svc = service().start()
    assert svc.post_json("/api/v1/wifi/1", body(token="T"))[::2] == (200, b"")
    assert svc.wait_for_log("Error: Error: ")
    assert svc.token_file.read_bytes() == b"T"


# Refused bodies: the status, and nothing else happens.
REJECTED = {
    "missing_psk": ('{"ssid":"net","token":"T"}', 422),
    "token_of_wrong_type": (f'{{"ssid":"net","psk":"{PSK}","token":5}}', 422),
    "short_array": (f'["net","{PSK}"]', 422),
    "cut_short": (f'{{"ssid":"net","psk":"{PSK}"', 400),
    "fourth_element": (f'["net","{PSK}","T","x"]', 400),
    "not_utf8": (b'{"ssid":"\xff","psk":"' + PSK.encode() + b'"}', 400),
    "over_the_limit": (f'{{"ssid":"net","psk":"{PSK}","pad":"' + "x" * (1 << 20) + '"}', 413),
    # A string as the whole body is only named: its escapes need not pair up.
    "lone_high_surrogate": ('"\\ud800"', 422),
    "lone_low_surrogate": ('"\\udc00"', 422),
    "unpaired_inside": ('"a\\ud83dz"', 422),
    "pass_phrase_as_the_body": (f'"{PSK}\\ud800"', 422),
}


@pytest.mark.parametrize("request_body,status", REJECTED.values(), ids=REJECTED.keys())
def test_rejected_body_changes_nothing_and_logs_no_secret(nm, service, devices, request_body, status):
    svc = service()
    svc.token_file.write_bytes(b"old token")
    svc.start()
    got, _, answer = svc.post_json("/api/v1/wifi/1", request_body)
    assert got == status
    assert b"hunter2" not in answer
    assert svc.wait_for_log("   >> Data guard `Json < WifiClient >` failed: ")
    assert connects(nm) == []
    assert svc.token_file.read_bytes() == b"old token"
    assert svc.request("GET", "/api/v1/wifi")[0] == 200  # still serving
    assert svc.stop() == 0
    assert "hunter2" not in svc.log() and "hunter2" not in svc.errors()


# The warning names the string by its kind alone: nothing of its text, the
# unpaired escape included, shows.
@pytest.mark.parametrize("request_body,column", [('"\\ud800"', 8), ('"\\udc00"', 8), ('"a\\ud83dz"', 10)],
                         ids=["lone_high", "lone_low", "unpaired_inside"])
def test_string_body_with_an_unpaired_surrogate_is_named_as_a_string(nm, service, devices, request_body, column):
    svc = service().start()
    assert svc.post_json("/api/v1/wifi/1", request_body)[0] == 422
    message = f"invalid type: string, expected struct WifiClient at line 1 column {column}"
    assert svc.wait_for_log(f"   >> Data guard `Json < WifiClient >` failed: {message}.\n")
    assert request_body[1:-1] not in svc.log() and "\ufffd" not in svc.log()
    assert svc.stop() == 0


def test_concurrent_connects_leave_one_whole_token(nm, service, devices):
    svc = service().start()
    # Lengths differ, so one token written over part of another would show.
    tokens = [chr(ord("a") + i) * (4096 * (i + 1)) for i in range(6)]
    statuses = []
    threads = [threading.Thread(target=lambda t=t: statuses.append(
        svc.post_json("/api/v1/wifi/1", body(token=t))[0])) for t in tokens]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert statuses == [200] * len(tokens)
    assert svc.token_file.read_text() in tokens


@contextlib.contextmanager
def connects_posted_meanwhile(svc, clients):
    """`clients` clients that post connect requests one after another until
    the block ends; gives what they got (statuses, or errors), as it comes."""
    done = threading.Event()
    got = []

    def keep_posting(n):
        while not done.is_set():
            try:
                got.append(svc.post_json("/api/v1/wifi/1", body(ssid=f"other{n}"), timeout=120)[0])
            except OSError as e:
                got.append(repr(e))

    threads = [threading.Thread(target=keep_posting, args=(n,)) for n in range(clients)]
    for t in threads:
        t.start()
    try:
        yield got
    finally:
        done.set()
        for t in threads:
            t.join()


def test_pipelined_connects_are_all_answered_while_networkmanager_holds_the_workers(nm, service, devices):
    # Every connect call holds its worker for NetworkManager's 5 s: the
    # answers' completions, and the reads of the requests queued behind them,
    # wait that long for a worker, as long as the keep-alive time. Such a
    # wait is the server's, not the peer's: it ends no connection.
    nm.slow_method(MANAGER, MANAGER_IFACE, "AddAndActivateConnection", "a{sa{sv}}oo", "oo", 5, ACTIVATED)
    svc = service(env={"QUILLON_WEB_WORKERS": "2"}).start()
    tokens = [f"token-{i}" for i in range(5)]
    post = "POST /api/v1/wifi/1 HTTP/1.1\r\nHost: q\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}"
    answers = []
    with connects_posted_meanwhile(svc, 4) as background, \
            socket.create_connection(("127.0.0.1", svc.port), timeout=120) as s:
        s.sendall("".join(post.format(len(b), b) for b in (body(ssid="piped", token=t) for t in tokens)).encode())
        rest = b""
        while len(answers) < len(tokens):
            try:
                status, _, _, rest = read_response(s, rest)
            except ConnectionError:
                break
            answers.append(status)
    assert answers == [200] * len(tokens)
    assert svc.token_file.read_text() == tokens[-1]
    assert set(background) == {200}
    assert svc.stop() == 0
    # The case held: NetworkManager was there, and slow enough for calls to
    # wait out the service's limit on it.
    assert "Did not receive a reply" in svc.log()


def trickle_until_cut(peers, pace, limit):
    """Each peer (a socket, with the bytes it begins with) sends those, then
    a byte every `pace` seconds until the server ends its connection or
    `limit` seconds have passed. Gives when each connection was ended, from
    the start, and what the server sent."""
    start = time.monotonic()
    for s, prefix in peers.items():
        s.sendall(prefix)
    cut_after, received = {}, {s: b"" for s in peers}
    while len(cut_after) < len(peers) and time.monotonic() - start < limit:
        for s in peers:
            if s in cut_after:
                continue
            try:
                data = s.recv(65536, socket.MSG_DONTWAIT)
            except BlockingIOError:
                data = None  # nothing from the server: the peer goes on
            except OSError:
                data = b""
            if data:
                received[s] += data
                continue
            if data is None:
                try:
                    s.send(b"a", socket.MSG_DONTWAIT)
                    continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
            cut_after[s] = time.monotonic() - start
        time.sleep(pace)
    return cut_after, received


def test_peers_trickling_a_header_are_cut_near_the_idle_limit_while_networkmanager_holds_the_worker(
        nm, service, devices):
    # One worker, and connect requests always waiting for it, each holding it
    # for NetworkManager's 4 s. Peers that send a byte of a header every
    # 10 ms and never end it always have one unread when the server looks;
    # that is no request come in time, and it spares none of them. Only the
    # header limit would end them otherwise, after 80 s. The same holds for
    # the size line of a chunk of a connect request's body, which nothing
    # else would end.
    nm.slow_method(MANAGER, MANAGER_IFACE, "AddAndActivateConnection", "a{sa{sv}}oo", "oo", 4, ACTIVATED)
    svc = service(env={"QUILLON_WEB_WORKERS": "1", "QUILLON_WEB_KEEP_ALIVE": "2"}).start()
    with connects_posted_meanwhile(svc, 3) as background:
        # The first answer comes after one hold; the next request holds the
        # worker now, and another waits for it.
        deadline = time.monotonic() + scaled(30)
        while not background and time.monotonic() < deadline:
            time.sleep(0.05)
        assert background, "no connect request was answered"
        header = b"GET / HTTP/1.1\r\nHost: x\r\nX-Pad: "
        chunk = (b"POST /api/v1/wifi/1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n1;x=")
        peers = {socket.create_connection(("127.0.0.1", svc.port)): header if n < 20 else chunk for n in range(30)}
        try:
            cut_after, received = trickle_until_cut(peers, 0.01, scaled(30))
        finally:
            for s in peers:
                s.close()
    assert len(cut_after) == len(peers), f"{len(peers) - len(cut_after)} of {len(peers)} still open"
    # A header's idle limit counts from the connection's accept; the server
    # takes the connection up, starts reading it and looks at it each at the
    # first moment the worker is free, and cuts it at the first of these past
    # the limit: the limit and two of NetworkManager's holds at most, 12 s,
    # where an unread byte sparing it kept it past 20 s. A body read's limit
    # counts from its start, once the header has been read.
    assert max(t for s, t in cut_after.items() if peers[s] == header) < scaled(20), sorted(cut_after.values())
    assert set(received.values()) == {b""}
    assert set(background) == {200}
    assert svc.stop() == 0
