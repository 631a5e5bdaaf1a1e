"""The Python side of the NetworkManager mock harness, as system tests use it."""
import os
import sys

import dbus
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from nm_mock import (DEVICE_IFACE, MANAGER_IFACE, MANAGER_PATH, NM_BUS,  # noqa: E402
                     PROPERTIES_IFACE, WIRELESS_IFACE, NmMock, nm_mock)  # noqa: F401

pytestmark = pytest.mark.native_only(reason="only the Python harness runs here, nothing of the build")


def client(mock, path):
    return dbus.bus.BusConnection(mock.address).get_object(NM_BUS, path)


def test_devices_access_points_and_call_log(nm_mock):
    wlan = nm_mock.add_wifi_device("wlan0")
    nm_mock.add_ethernet_device("eth0")
    ap = nm_mock.add_access_point(wlan, "ap1", "Home", 70)

    manager = client(nm_mock, MANAGER_PATH)
    assert [str(p) for p in manager.GetDevices(dbus_interface=MANAGER_IFACE)] == [
        wlan, "/org/freedesktop/NetworkManager/Devices/eth0"]
    device = client(nm_mock, wlan)
    assert [str(p) for p in device.GetAllAccessPoints(dbus_interface=WIRELESS_IFACE)] == [ap]

    device.RequestScan({}, dbus_interface=WIRELESS_IFACE)
    assert nm_mock.calls(wlan, "RequestScan") == [[{}]]
    nm_mock.clear_calls(wlan)
    assert nm_mock.calls(wlan, "RequestScan") == []


def test_replaced_methods_and_properties(nm_mock):
    wlan = nm_mock.add_wifi_device("wlan0")
    nm_mock.set_property(wlan, DEVICE_IFACE, "DeviceType", dbus.String("wifi"))
    nm_mock.fail_method(wlan, WIRELESS_IFACE, "RequestScan", "a{sv}", "org.example.Refused", "no scan")
    device = client(nm_mock, wlan)

    assert device.Get(DEVICE_IFACE, "DeviceType", dbus_interface=PROPERTIES_IFACE) == "wifi"
    try:
        device.RequestScan({}, dbus_interface=WIRELESS_IFACE)
        raise AssertionError("RequestScan should fail")
    except dbus.DBusException as error:
        assert (error.get_dbus_name(), error.get_dbus_message()) == ("org.example.Refused", "no scan")


def test_stop_ends_both_processes():
    mock = NmMock()
    pids = [mock._bus_proc.pid, mock._mock_proc.pid]
    mock.stop()
    for pid in pids:
        assert not os.path.exists(f"/proc/{pid}")
