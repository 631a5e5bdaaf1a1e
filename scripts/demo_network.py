"""The demo's simulated NetworkManager, and the demo itself.

    populate(nm)   two WiFi devices and their access points on an nm_mock.NmMock;
                   the browser test uses the same set-up
    python3 scripts/demo_network.py --binary build/quillon   (scripts/demo runs this)
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "harness"))

MANAGER = "/org/freedesktop/NetworkManager"
MANAGER_IFACE = "org.freedesktop.NetworkManager"
CONNECTIVITY_NONE = 1

# Per device: (access point object name, SSID, strength).
DEVICES = {
    "wlan0": [("home_a", "HomeNet", 72), ("cafe", "Café Wi-Fi ☕", 55),
              ("office", "Office", 30), ("faint", "far-away", 6)],
    "wlan1": [("home_b", "HomeNet", 41), ("strong", "Neighbour 5G", 94),
              ("lower", "homenet", 20)],
}

# The template's own AddAndActivateConnection needs a real access point as the
# specific object; quillon passes "/", as NetworkManager allows.
ADD_AND_ACTIVATE = ("ret = (dbus.ObjectPath('/org/freedesktop/NetworkManager/Settings/42'), "
                    "dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/42'))")


def populate(nm):
    """Adds the demo's devices and access points; gives the device paths."""
    paths = []
    for device, points in DEVICES.items():
        path = nm.add_wifi_device(device, device)
        paths.append(path)
        for name, ssid, strength in points:
            nm.add_access_point(path, name, ssid, strength)
    nm.add_method(MANAGER, MANAGER_IFACE, "AddAndActivateConnection", "a{sa{sv}}oo", "oo",
                  ADD_AND_ACTIVATE)
    return paths


def settings_file(directory, port, webui, token_file):
    path = Path(directory) / "quillon.toml"
    path.write_text(
        f'listenaddress = "127.0.0.1"\nport = {port}\n'
        f'webui_path = "{webui}"\ntoken_file = "{token_file}"\n'
        'hotspot_ssid = "quillon-demo"\nhotspot_psk = "demo-pass-phrase"\n')
    return path


class Stop(Exception):
    """A request to end the demo: Ctrl-C, SIGTERM or SIGHUP."""


def _stop_on(signum, _frame):
    # A second signal must not cut the clean-up short.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)
    raise Stop(signum)


def main():
    # A supervisor's SIGTERM or a closed terminal's SIGHUP ends the demo as
    # Ctrl-C does: the service, the mock and the bus are all stopped.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _stop_on)

    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=str(SOURCE_DIR / "build" / "quillon"))
    parser.add_argument("--port", type=int, default=8000)
    args = parser.parse_args()

    import nm_mock

    try:
        with tempfile.TemporaryDirectory(prefix="quillon-demo.") as tmp, nm_mock.NmMock() as nm:
            run_service(args, tmp, nm)
    except Stop:
        pass  # raised before the service started: the with blocks cleaned up


def run_service(args, tmp, nm):
    populate(nm)
    # Never "full": the watchdog rescans after 30 s and opens the hotspot after 60 s.
    nm.set_connectivity(CONNECTIVITY_NONE)
    token_file = Path(tmp) / "token"
    config = settings_file(tmp, args.port, SOURCE_DIR / "webui", token_file)
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=nm.address)
    print(f"quillon demo: http://127.0.0.1:{args.port}/  (token file: {token_file}; Ctrl-C stops)",
          flush=True)
    service = None
    try:
        # Its own session: Ctrl-C reaches only this script, which stops the
        # service by its pid and then the bus and the mock.
        service = subprocess.Popen([os.path.abspath(args.binary), "--config", str(config)], cwd=tmp,
                                   env=env, start_new_session=True)
        status = service.wait()
        print(f"quillon ended with status {status}", flush=True)
    except Stop:
        if service is not None:
            service.send_signal(signal.SIGTERM)
            try:
                service.wait(timeout=10)
            except subprocess.TimeoutExpired:
                service.kill()
                service.wait()
        print("\nquillon demo stopped.", flush=True)


if __name__ == "__main__":
    main()
