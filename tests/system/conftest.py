"""The `native_only(reason)` mark: a case that cannot run while the build's
programs run under an emulator (it traces or preloads into the process, which
would be the emulator's) is skipped there, with its reason."""
import pytest

from quillon_service import EMULATOR


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "native_only(reason): skipped when the build's programs run under an emulator")


def pytest_collection_modifyitems(items):
    if not EMULATOR:
        return
    for item in items:
        mark = item.get_closest_marker("native_only")
        if mark is None:
            continue
        reason = mark.kwargs.get("reason") or (mark.args[0] if mark.args else None)
        if not reason:
            raise pytest.UsageError(f"{item.nodeid}: native_only needs its reason")
        item.add_marker(pytest.mark.skip(reason="native only: " + reason))
