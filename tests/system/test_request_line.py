"""The request line as clients send it, end to end through the service: a
target in absolute form, and empty lines before a request line."""
import json
import socket

import pytest

from quillon_service import INDEX_HTML, nm, service  # noqa: F401 (fixtures)
from test_web_serve import read_response, request

# A target in absolute form ({port} filled in), the origin form that must be
# answered alike, and the status both get.
ABSOLUTE = {
    "list": ("http://127.0.0.1:{port}/api/v1/wifi", "/api/v1/wifi", 200),
    "scheme_case_and_query": ("HTTP://127.0.0.1:{port}/api/v1/wifi/?x=1", "/api/v1/wifi/", 200),
    "https_other_host": ("https://device.local/api/v1/wifi", "/api/v1/wifi", 200),
    "no_path": ("http://127.0.0.1:{port}", "/", 200),
    "no_path_with_query": ("http://127.0.0.1:{port}?lang=en", "/?lang=en", 200),
    "file": ("http://127.0.0.1:{port}/index.html", "/index.html", 200),
    "directory": ("http://127.0.0.1:{port}/sub", "/sub", 200),
    "dot_dot": ("http://127.0.0.1:{port}/sub/../sub/index.html", "/sub/../sub/index.html", 200),
    "hidden": ("http://127.0.0.1:{port}/.hidden", "/.hidden", 404),
    "missing": ("http://127.0.0.1:{port}/missing", "/missing", 404),
}


def answer(svc, method, target):
    status, headers, body = svc.request(method, target)
    return status, headers.get("content-type"), body


@pytest.mark.parametrize("absolute,origin,status", ABSOLUTE.values(), ids=ABSOLUTE.keys())
def test_absolute_form_is_answered_as_its_path(nm, service, absolute, origin, status):
    nm.add_wifi_device("wlan0", "wlan0")
    svc = service()
    (svc.webui / "sub").mkdir()
    (svc.webui / "sub" / "index.html").write_bytes(b"sub page\n")
    (svc.webui / ".hidden").write_bytes(b"not served\n")
    svc.start()
    for method in ("GET", "HEAD"):
        got = answer(svc, method, absolute.format(port=svc.port))
        assert got[0] == status
        assert got == answer(svc, method, origin)
    assert svc.stop() == 0


def test_absolute_form_reaches_the_scan_route(nm, service):
    device = nm.add_wifi_device("wlan0", "wlan0")
    svc = service().start()
    base = f"http://127.0.0.1:{svc.port}"
    assert svc.request("POST", base + "/api/v1/wifi/scan")[::2] == (200, b"")
    assert len(nm.calls(device, "RequestScan")) == 1
    assert svc.request("POST", base + "/api/v1/wifi/1", body="{}")[0] == 404  # no JSON Content-Type
    assert svc.stop() == 0


def get(path="/api/v1/wifi"):
    return request("GET", path)


# What one connection sends in one write, and the statuses of the responses.
EMPTY_LINES = {
    "one_before_the_first": (b"\r\n" + get(), [200]),
    "several_before_the_first": (b"\r\n" * 3 + get(), [200]),
    "between_requests": (get() + b"\r\n" + get("/") + b"\r\n\r\n" + get(), [200, 200, 200]),
    "after_a_post_body": (request("POST", "/api/v1/wifi/scan", b"{}") + b"\r\n" + get(), [200, 200]),
    "after_a_chunked_body": (b"POST /api/v1/wifi/scan HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"2\r\n{}\r\n0\r\n\r\n\r\n" + get(), [200, 200]),
    "absolute_form_after_one": (b"\r\n" + get("http://device/api/v1/wifi"), [200]),
}


@pytest.mark.parametrize("data,statuses", EMPTY_LINES.values(), ids=EMPTY_LINES.keys())
def test_empty_lines_before_a_request_line_are_passed_over(nm, service, data, statuses):
    svc = service().start()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as s:
        s.sendall(data)
        rest, got = b"", []
        for _ in statuses:
            status, _, _, rest = read_response(s, rest)
            got.append(status)
        assert got == statuses
    assert svc.stop() == 0


def test_empty_line_after_a_body_waits_for_the_next_request(nm, service):
    svc = service().start()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as s:
        # The line comes alone, after the body; the next request only once
        # the response is in.
        s.sendall(request("POST", "/api/v1/wifi/scan", b"{}") + b"\r\n")
        status, _, _, rest = read_response(s)
        assert status == 200
        s.sendall(get())
        status, headers, body, _ = read_response(s, rest)
        assert (status, headers["content-type"]) == (200, "application/json")
        json.loads(body)
    assert svc.stop() == 0


def received_until_closed(sock):
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


def test_only_empty_lines_end_at_the_header_limit(nm, service):
    svc = service().start()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as s:
        s.sendall(b"\r\n" * 8192)
        status, headers, _, _ = read_response(s)
        assert (status, headers["connection"]) == (431, "close")
    assert svc.request("GET", "/")[::2] == (200, INDEX_HTML)
    assert svc.stop() == 0


def test_only_empty_lines_end_at_the_idle_limit_unanswered(nm, service):
    svc = service(env={"QUILLON_WEB_KEEP_ALIVE": "1"}).start()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as s:
        s.sendall(b"\r\n\r\n")
        assert received_until_closed(s) == b""
    assert svc.request("GET", "/")[::2] == (200, INDEX_HTML)
    assert svc.stop() == 0


# Targets that are a scheme and nothing else, in mixed case: no host, so each
# is taken as a path and matches no file.
BARE_SCHEMES = ["Http://", "hTTP://", "HTTPS://", "httpS://", "HTTP:/", "Https:/"]


def test_a_target_that_is_only_a_scheme_in_mixed_case_is_a_path(nm, service):
    svc = service().start()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as s:
        s.sendall(b"".join(request("GET", target) for target in BARE_SCHEMES) + get("/"))
        rest = b""
        for _ in BARE_SCHEMES:
            status, _, _, rest = read_response(s, rest)
            assert status == 404
        status, _, body, _ = read_response(s, rest)
        assert (status, body) == (200, INDEX_HTML)
    assert svc.stop() == 0


@pytest.mark.parametrize("expect", ["100-CONTINUE", "100-Continue", "100-continue"])
def test_expect_continue_in_any_case_asks_for_the_body(nm, service, expect):
    svc = service().start()
    payload = json.dumps({"ssid": "net", "psk": "pass phrase"}).encode()
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as s:
        s.sendall(f"POST /api/v1/wifi/1 HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\n"
                  f"Content-Length: {len(payload)}\r\nExpect: {expect}\r\n\r\n".encode())
        status, _, _, rest = read_response(s)
        assert status == 100
        s.sendall(payload)
        status, _, body, _ = read_response(s, rest)
        assert (status, body) == (200, b"")
    assert svc.stop() == 0
