"""`cmake --install` puts every file where the service looks for it."""
import os
import subprocess
from pathlib import Path

from quillon_service import DEFAULT_WEBUI, SOURCE_DIR

BUILD_DIR = Path(os.environ.get("QUILLON_BUILD_DIR", SOURCE_DIR / "build"))


def test_install_into_destdir_puts_the_web_ui_at_the_default_path(tmp_path):
    # The build's own prefix, as the README's install steps leave it.
    subprocess.run(["cmake", "--install", str(BUILD_DIR)], check=True, capture_output=True,
                   env=dict(os.environ, DESTDIR=str(tmp_path)))
    webui = tmp_path / DEFAULT_WEBUI.lstrip("/")
    source = SOURCE_DIR / "webui"
    assert (webui / "index.html").read_bytes() == (source / "index.html").read_bytes()
    assert sorted(p.name for p in webui.iterdir()) == sorted(p.name for p in source.iterdir())
    assert os.access(tmp_path / "usr" / "bin" / "quillon", os.X_OK)
    installed = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
    assert installed == ["usr/bin/quillon"] + [f"usr/share/webui/{p.name}" for p in sorted(source.iterdir())]
