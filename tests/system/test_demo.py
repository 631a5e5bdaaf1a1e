"""The demo script ends everything it started, whichever way it is stopped."""
import os
import signal
import subprocess
import time

import pytest

from quillon_service import BINARY, SOURCE_DIR, free_port


def children_of(pid):
    """Every live descendant of `pid`, by walking the parent links in /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The command name is in parentheses and may hold spaces.
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def start_time(pid):
    """The process's start time, so that a reused pid is not taken for it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else fields[19]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_stop_signal_ends_every_process_of_the_demo(tmp_path, sig):
    out = tmp_path / "demo.out"
    demo = subprocess.Popen(
        ["/usr/bin/python3", str(SOURCE_DIR / "scripts" / "demo_network.py"),
         "--binary", BINARY, "--port", str(free_port())],
        cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=open(out, "wb"), stderr=subprocess.STDOUT)
    started = {}
    try:
        deadline = time.monotonic() + 30
        while b"Listening on" not in out.read_bytes():
            assert demo.poll() is None and time.monotonic() < deadline, out.read_text(errors="replace")
            time.sleep(0.05)
        started.update((pid, start_time(pid)) for pid in children_of(demo.pid))
        # The bus, the simulated NetworkManager and quillon, at least.
        assert len(started) >= 3, started

        demo.send_signal(sig)
        demo.wait(timeout=30)
        assert "quillon demo stopped." in out.read_text(errors="replace")
        deadline = time.monotonic() + 10
        left = started
        while left and time.monotonic() < deadline:
            left = {pid: t for pid, t in left.items() if start_time(pid) == t}
            time.sleep(0.05)
        assert not left, f"left running: {left}"
    finally:
        if demo.poll() is None:
            demo.kill()
            demo.wait()
        for pid, t in started.items():  # what a failing run left behind
            if start_time(pid) == t:
                os.kill(pid, signal.SIGKILL)
