"""A private system bus with python-dbusmock's NetworkManager template on it.

For pytest system tests and the demo script (run with /usr/bin/python3, which
has dbus-python and dbusmock):

    from nm_mock import NmMock          # with tests/harness on sys.path

    with NmMock() as nm:                # bus + mock started, both stopped on exit
        wlan = nm.add_wifi_device("wlan0")
        nm.add_access_point(wlan, "ap1", "Home", 70)
        proc = subprocess.Popen([...], env=nm.env())   # the service finds the bus
        ...
        nm.calls(wlan, "RequestScan")   # [[dbus.Dictionary({})]], one entry per call

Pytest fixture: `nm_mock` (import it into a test module or a conftest.py).
The C++ harness (nm_mock.hpp) offers the same on the same bus configuration.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

import dbus

HARNESS_DIR = os.path.dirname(os.path.abspath(__file__))
BUS_CONFIG = os.path.join(HARNESS_DIR, "system-bus.conf")

NM_BUS = "org.freedesktop.NetworkManager"
MANAGER_PATH = "/org/freedesktop/NetworkManager"
SETTINGS_PATH = "/org/freedesktop/NetworkManager/Settings"
MANAGER_IFACE = "org.freedesktop.NetworkManager"
SETTINGS_IFACE = "org.freedesktop.NetworkManager.Settings"
DEVICE_IFACE = "org.freedesktop.NetworkManager.Device"
WIRELESS_IFACE = "org.freedesktop.NetworkManager.Device.Wireless"
ACCESS_POINT_IFACE = "org.freedesktop.NetworkManager.AccessPoint"
PROPERTIES_IFACE = "org.freedesktop.DBus.Properties"
MOCK_IFACE = "org.freedesktop.DBus.Mock"
HARNESS_IFACE = "quillon.Harness"

DEVICE_STATE_ACTIVATED = 100
AP_SECURITY_PSK = 0x100
CONNECTIVITY_FULL = 4


def _wait_until(done, seconds, what):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            raise RuntimeError(what)
        time.sleep(0.02)


def _stop(proc):
    """Stops a child we started, by its pid: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()


def _raise_code(error_name, message):
    if message is None:
        return f"raise dbus.exceptions.DBusException(name={error_name!r})"
    return f"raise dbus.exceptions.DBusException({message!r}, name={error_name!r})"


class NmMock:
    """A dbus-daemon of type system and the dbusmock NetworkManager template."""

    def __init__(self):
        self._dir = tempfile.mkdtemp(prefix="quillon-nm-mock-")
        self._bus_proc = None
        self._mock_proc = None
        self._bus = None
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        socket = os.path.join(self._dir, "system_bus_socket")
        self.address = "unix:path=" + socket
        self._bus_proc = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + BUS_CONFIG, "--address=" + self.address,
             "--nofork", "--nopidfile", "--nosyslog"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _wait_until(lambda: os.path.exists(socket) or self._bus_proc.poll() is not None,
                    10, "dbus-daemon did not start")
        if self._bus_proc.poll() is not None:
            raise RuntimeError("dbus-daemon ended at start")
        # The socket file appears at bind(), a moment before the daemon listens.
        deadline = time.monotonic() + 10
        while self._bus is None:
            try:
                self._bus = dbus.bus.BusConnection(self.address)
            except dbus.exceptions.DBusException:
                if time.monotonic() > deadline or self._bus_proc.poll() is not None:
                    raise
                time.sleep(0.02)
        self.log_file = os.path.join(self._dir, "dbusmock.log")
        self._mock_out = open(os.path.join(self._dir, "dbusmock.out"), "wb")
        self._mock_proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "networkmanager",
             "-l", self.log_file],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=self._mock_out, stderr=subprocess.STDOUT)
        _wait_until(lambda: self._bus.name_has_owner(NM_BUS) or self._mock_proc.poll() is not None,
                    20, "dbusmock did not take its name")
        if self._mock_proc.poll() is not None:
            raise RuntimeError("dbusmock ended at start")

    def env(self, base=None):
        """An environment (default: this process's) whose system bus is this one."""
        env = dict(os.environ if base is None else base)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env

    def stop(self):
        _stop(self._mock_proc)
        self._mock_proc = None
        if self._bus is not None:
            self._bus.close()
            self._bus = None
        _stop(self._bus_proc)
        self._bus_proc = None
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # --- driving the mock

    def _object(self, path):
        return self._bus.get_object(NM_BUS, path)

    def mock(self, path=MANAGER_PATH):
        """dbusmock's control interface on `path` (AddMethod, AddProperty, ...)."""
        return dbus.Interface(self._object(path), MOCK_IFACE)

    def add_wifi_device(self, name, interface="wlan0"):
        return str(self.mock().AddWiFiDevice(name, interface, DEVICE_STATE_ACTIVATED))

    def add_ethernet_device(self, name, interface="eth0"):
        return str(self.mock().AddEthernetDevice(name, interface, DEVICE_STATE_ACTIVATED))

    def add_access_point(self, device_path, ap_name, ssid, strength):
        return str(self.mock().AddAccessPoint(
            device_path, ap_name, ssid, "00:11:22:33:44:55", dbus.UInt32(2), dbus.UInt32(2412),
            dbus.UInt32(54000), dbus.Byte(strength), dbus.UInt32(AP_SECURITY_PSK)))

    def set_connectivity(self, state):
        """What CheckConnectivity answers (4 is full)."""
        self.mock().SetConnectivity(dbus.UInt32(state))

    def add_method(self, path, interface, member, in_sig, out_sig, code):
        """Adds or replaces a method; `code` is Python run in the mock (args, ret, self, dbus, time)."""
        self.mock(path).AddMethod(interface, member, in_sig, out_sig, code)

    def fail_method(self, path, interface, member, in_sig, error_name, message=None):
        self.add_method(path, interface, member, in_sig, "", _raise_code(error_name, message))

    def slow_method(self, path, interface, member, in_sig, out_sig, seconds, code=""):
        self.add_method(path, interface, member, in_sig, out_sig, f"time.sleep({seconds!r})\n{code}")

    def set_property(self, path, interface, name, value):
        """Sets a property to any dbus-python value, e.g. dbus.String('x') where u is due."""
        self.add_method(path, HARNESS_IFACE, "SetPropertyValue", "sss", "",
                        "self.props.setdefault(args[0], {})[args[1]] = eval(args[2])")
        dbus.Interface(self._object(path), HARNESS_IFACE).SetPropertyValue(interface, name, repr(value))

    def log_property_reads(self, path):
        """Properties.Get on `path` answers as before but lands in calls(path, 'Get')."""
        self.add_method(path, PROPERTIES_IFACE, "Get", "ss", "v", "ret = self.Get(args[0], args[1])")

    def fail_property(self, path, interface, name, error_name, message=None):
        self.add_method(path, PROPERTIES_IFACE, "Get", "ss", "v",
                        f"if args[0] == {interface!r} and args[1] == {name!r}:\n"
                        f"    {_raise_code(error_name, message)}\n"
                        "ret = self.Get(args[0], args[1])")

    def calls(self, path, member):
        """The arguments of each logged call of `member` on `path`, oldest first."""
        return [list(args) for _, args in self.mock(path).GetMethodCalls(member)]

    def clear_calls(self, path):
        self.mock(path).ClearCalls()

    def unique_name_count(self):
        """Unique connection names on the bus, the harness's own included."""
        return sum(1 for name in self._bus.list_names() if name.startswith(":"))

    def wait_for_unique_name_count(self, count, seconds=3):
        try:
            _wait_until(lambda: self.unique_name_count() == count, seconds, "")
            return True
        except RuntimeError:
            return False


try:
    import pytest

    @pytest.fixture
    def nm_mock():
        with NmMock() as mock:
            yield mock
except ImportError:  # the module also serves scripts without pytest
    pass
