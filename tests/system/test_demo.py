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


def start_demo(out):
    """The demo on a free port, once it serves; another test may take the
    port between the choice and the bind, so that is tried again."""
    for _attempt in range(3):
        demo = subprocess.Popen(
            ["/usr/bin/python3", str(SOURCE_DIR / "scripts" / "demo_network.py"),
             "--binary", BINARY, "--port", str(free_port())],
            cwd=out.parent, stdin=subprocess.DEVNULL, stdout=open(out, "wb"), stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while b"Listening on" not in out.read_bytes():
            if demo.poll() is not None or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        else:
            return demo
        if demo.poll() is None:
            demo.terminate()  # stops its children too
        demo.wait(timeout=30)
        if b"bind" not in out.read_bytes():
            break
    raise AssertionError(out.read_text(errors="replace"))


@pytest.mark.native_only(reason="the demo starts the binary it is given itself, not through the emulator")
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_stop_signal_ends_every_process_of_the_demo(tmp_path, sig):
    out = tmp_path / "demo.out"
    demo = start_demo(out)
    started = {}
    try:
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
