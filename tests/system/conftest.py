"""Fixtures of the end-to-end tests: a private system bus with the simulated
NetworkManager (tests/harness/nm_mock.py) and the built service against it."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import nm_mock  # noqa: E402
from quillon_service import QuillonService  # noqa: E402


@pytest.fixture
def nm():
    """A fresh bus and NetworkManager mock, stopped by pid after the test."""
    with nm_mock.NmMock() as mock:
        yield mock


@pytest.fixture
def service(tmp_path, nm):
    """Builds (not starts) services against `nm`; each is stopped after the test."""
    started = []

    def make(**kwargs):
        sub = tmp_path / f"svc{len(started)}"
        sub.mkdir()
        svc = QuillonService(sub, kwargs.pop("bus_address", nm.address), **kwargs)
        started.append(svc)
        return svc

    yield make
    for svc in started:
        svc.stop()
