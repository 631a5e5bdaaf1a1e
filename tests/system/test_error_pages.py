"""The default error responses end to end: the JSON document only when the
request's Accept header prefers JSON, the HTML page otherwise."""
import json

import pytest

from quillon_service import INDEX_HTML, nm, service  # noqa: F401 (fixtures)

# Accept header (None: not sent), and whether the answer is the JSON document.
ACCEPT = {
    "none": (None, False),
    "json": ("application/json", True),
    "json_among_others": ("text/html;q=0.5, application/json", True),
    "json_refused": ("application/json;q=0", False),
    "json_refused_with_decimals": ("application/json; q=0.000", False),
    "all_refused": ("text/html;q=0, application/json;q=0", False),
    "html_refused_json_acceptable": ("text/html;q=0, application/json;q=0.1", True),
    "json_refused_anything_else_taken": ("application/json;q=0, */*", False),
}

DESCRIPTIONS = {
    404: ("Not Found", "The requested resource could not be found."),
    422: ("Unprocessable Entity", "The request was well-formed but was unable to be followed due to semantic errors."),
}


@pytest.mark.parametrize("accept,is_json", ACCEPT.values(), ids=ACCEPT.keys())
def test_error_page_follows_what_accept_prefers(nm, service, accept, is_json):
    svc = service().start()
    headers = {"Accept": accept} if accept else {}
    answers = {
        404: svc.request("GET", "/missing", headers=headers),
        422: svc.request("POST", "/api/v1/wifi/1", body='{"ssid":"net"}',
                         headers={"Content-Type": "application/json", **headers}),
    }
    for code, (status, got, body) in answers.items():
        reason, description = DESCRIPTIONS[code]
        assert status == code
        assert got["x-content-type-options"] == "nosniff"
        if is_json:
            assert got["content-type"] == "application/json"
            assert json.loads(body) == {"error": {"code": code, "reason": reason, "description": description}}
        else:
            assert got["content-type"] == "text/html; charset=utf-8"
            assert f"<h1>{code} {reason}</h1>".encode() in body
    assert svc.request("GET", "/")[::2] == (200, INDEX_HTML)
    assert svc.stop() == 0
