"""GET /api/v1/wifi end to end: one entry per SSID, the strongest, SSIDs in
descending byte order; every NetworkManager failure answers "[]"."""
import json

import pytest

from quillon_service import nm, service  # noqa: F401 (fixtures)

AP_IFACE = "org.freedesktop.NetworkManager.AccessPoint"

# Each case: access points per WiFi device as (ssid, strength), and the list shown.
CASES = {
    "prefixes_and_case": ([[("ab", 10), ("B", 20), ("abd", 30), ("abc", 40)]],
                          [("abd", 30), ("abc", 40), ("ab", 10), ("B", 20)]),
    "home_and_Home": ([[("Home", 50), ("home", 10)]], [("home", 10), ("Home", 50)]),
    "strongest_over_two_devices": ([[("Home", 40)], [("Home", 70)]], [("Home", 70)]),
    "strongest_first_device": ([[("Home", 70)], [("Home", 40)]], [("Home", 70)]),
    "same_ssid_same_strength": ([[("Cafe", 33), ("Cafe", 33)]], [("Cafe", 33)]),
    "one": ([[("Cafe", 7)]], [("Cafe", 7)]),
    "no_access_point": ([[]], []),
    "no_wifi_device": ([], []),
    # UTF-8 bytes compare above ASCII; quote and backslash survive the escapes.
    "non_ascii_quote_backslash": ([[("zz", 5), ('a"b\\c', 0), ("élan ☕", 255)]],
                                  [("élan ☕", 255), ("zz", 5), ('a"b\\c', 0)]),
}


def populate(nm, devices):
    aps = []
    for d, points in enumerate(devices):
        dev = nm.add_wifi_device(f"wlan{d}", f"wlan{d}")
        for a, (ssid, strength) in enumerate(points):
            aps.append(nm.add_access_point(dev, f"ap{d}_{a}", ssid, strength))
    return aps


@pytest.mark.parametrize("devices,shown", CASES.values(), ids=CASES.keys())
def test_list_order_and_reduction(nm, service, devices, shown):
    populate(nm, devices)
    svc = service().start()
    status, headers, body = svc.request("GET", "/api/v1/wifi")
    assert status == 200
    assert headers["content-type"] == "application/json"
    assert json.loads(body) == [{"ssid": s, "strength": n} for s, n in shown]
    # Compact, with non-ASCII characters as their own bytes.
    assert body == json.dumps(json.loads(body), separators=(",", ":"), ensure_ascii=False).encode()


def test_a_failure_at_the_last_access_point_loses_the_whole_list(nm, service):
    aps = populate(nm, [[("one", 10), ("two", 20)], [("three", 30), ("four", 40)]])
    nm.fail_property(aps[-1], AP_IFACE, "Strength", "org.freedesktop.DBus.Error.Failed", "gone")
    svc = service().start()
    status, _, body = svc.request("GET", "/api/v1/wifi", body="ignored body")
    assert (status, body) == (200, b"[]")
    assert "gone" not in svc.log()


def test_no_system_bus_answers_an_empty_list(service, tmp_path):
    svc = service(bus_address=f"unix:path={tmp_path}/no-such-bus").start()
    assert svc.request("GET", "/api/v1/wifi")[::2] == (200, b"[]")


def test_trailing_and_repeated_slashes_reach_the_list(nm, service):
    populate(nm, [[("Cafe", 7)]])
    svc = service().start()
    for path in ("/api/v1/wifi/", "//api/v1/wifi"):
        status, headers, body = svc.request("GET", path)
        assert (status, headers["content-type"]) == (200, "application/json"), path
        assert json.loads(body) == [{"ssid": "Cafe", "strength": 7}]
