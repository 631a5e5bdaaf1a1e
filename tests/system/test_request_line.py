"""The request line as clients send it, end to end through the service: a
target in absolute form."""
import pytest

from quillon_service import nm, service  # noqa: F401 (fixtures)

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
