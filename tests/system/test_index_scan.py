"""GET / and POST /api/v1/wifi/scan end to end: both request a rescan on every
WiFi device and ignore its outcome."""
import os
import signal

import pytest

from quillon_service import INDEX_HTML, nm, service  # noqa: F401 (fixtures)

WIRELESS = "org.freedesktop.NetworkManager.Device.Wireless"


@pytest.fixture
def two_devices(nm):
    return [nm.add_wifi_device("wlan0", "wlan0"), nm.add_wifi_device("wlan1", "wlan1")]


def scans(nm, devices):
    return [len(nm.calls(dev, "RequestScan")) for dev in devices]


@pytest.mark.parametrize("slash", ["", "/"], ids=["no_trailing_slash", "trailing_slash"])
def test_index_requests_a_rescan_then_serves_the_page(nm, service, two_devices, slash):
    svc = service()
    svc.settings["webui_path"] = str(svc.webui) + slash
    svc.start()
    for path in ("/", "/?lang=en"):
        status, headers, body = svc.request("GET", path)
        assert status == 200
        assert headers["content-type"] == "text/html; charset=utf-8"
        assert headers["content-length"] == str(len(INDEX_HTML))
        assert body == INDEX_HTML
    assert scans(nm, two_devices) == [2, 2]


def test_head_index_requests_a_rescan_and_sends_no_body(nm, service, two_devices):
    svc = service().start()
    status, headers, body = svc.request("HEAD", "/")
    assert (status, body) == (200, b"")
    assert headers["content-length"] == str(len(INDEX_HTML))
    assert scans(nm, two_devices) == [1, 1]


def test_the_page_by_name_comes_from_the_file_server_without_a_rescan(nm, service, two_devices):
    svc = service().start()
    assert svc.request("GET", "/index.html")[::2] == (200, INDEX_HTML)
    assert scans(nm, two_devices) == [0, 0]


def test_missing_index_answers_500_and_logs_the_error_without_the_path(nm, service, two_devices):
    svc = service().start()
    (svc.webui / "index.html").unlink()
    status, _, _ = svc.request("GET", "/")
    assert status == 500
    assert scans(nm, two_devices) == [1, 1]
    assert svc.wait_for_log("   >> I/O Error: ")
    line = next(l for l in svc.log().splitlines() if "I/O Error: " in l)
    assert "No such file or directory" in line
    assert str(svc.webui) not in line


def test_index_that_is_a_fifo_answers_500_without_blocking(nm, service, two_devices):
    svc = service(env={"QUILLON_WEB_MAX_BLOCKING": "1"})
    (svc.webui / "index.html").unlink()
    os.mkfifo(svc.webui / "index.html")
    (svc.webui / "app.js").write_bytes(b"js")
    svc.start()
    # With one blocking thread, an open that waited on the FIFO would hold
    # every later file and then the shutdown.
    for _ in range(2):
        assert svc.request("GET", "/", timeout=10)[0] == 500
        assert svc.request("GET", "/app.js", timeout=10)[::2] == (200, b"js")
    assert svc.wait_for_log("   >> I/O Error: ")
    svc.process.send_signal(signal.SIGTERM)
    assert svc.wait_exit() == 0
    assert svc.errors() == ""


@pytest.mark.parametrize("body,headers", [
    (None, {}),
    ('{"ssid":"x","psk":"y"}', {"Content-Type": "application/json"}),
    ("not json at all", {"Content-Type": "text/plain"}),
], ids=["empty", "json", "text"])
def test_scan_answers_an_empty_200_whatever_the_body(nm, service, two_devices, body, headers):
    svc = service().start()
    assert svc.request("POST", "/api/v1/wifi/scan", body=body, headers=headers)[::2] == (200, b"")
    assert scans(nm, two_devices) == [1, 1]
    assert nm.calls("/org/freedesktop/NetworkManager", "AddAndActivateConnection") == []


def test_failed_rescan_is_ignored_and_not_logged(nm, service, two_devices):
    nm.fail_method(two_devices[0], WIRELESS, "RequestScan", "a{sv}",
                   "org.freedesktop.NetworkManager.Device.NotAllowed", "scan refused")
    svc = service().start()
    assert svc.request("POST", "/api/v1/wifi/scan")[::2] == (200, b"")
    assert svc.request("GET", "/")[::2] == (200, INDEX_HTML)
    assert "scan refused" not in svc.log()


def test_scan_without_wifi_device_logs_nothing(service):
    svc = service().start()
    assert svc.request("POST", "/api/v1/wifi/scan")[::2] == (200, b"")
    assert svc.request("GET", "/")[::2] == (200, INDEX_HTML)
    # A record is written before its response is sent.
    assert svc.log().split("Listening on")[1].count("\n") == 1


def test_scan_without_system_bus(service, tmp_path):
    svc = service(bus_address=f"unix:path={tmp_path}/no-such-bus").start()
    assert svc.request("POST", "/api/v1/wifi/scan")[::2] == (200, b"")
