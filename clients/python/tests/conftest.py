"""Fixtures: one private desktop with the sample viewer for the session, and the record of
every exchange, checked against the protocol's JSON Schemas when the session ends."""
import json
import os
import pathlib

import pytest
from jsonschema import Draft202012Validator

from desktop import Desktop

ROOT = pathlib.Path(__file__).resolve().parents[3]
SCHEMAS = pathlib.Path(os.environ.get("KELM_SCHEMA_DIR", ROOT / "docs" / "schema"))
COMPOSITION = (960, 540, 120, 100)  # width, height, x, y on the screen


def _validators():
    validators = {}
    for path in SCHEMAS.glob("*.schema.json"):
        schema = json.loads(path.read_text())
        Draft202012Validator.check_schema(schema)
        validators[path.name.removesuffix(".schema.json")] = Draft202012Validator(schema)
    return validators


class Exchanges:
    def __init__(self):
        self.seen = []

    def __call__(self, request, reply):
        self.seen.append((request, reply))

    def violations(self):
        validators = _validators()
        problems = []
        for request, reply in self.seen:
            kind = "failure-reply" if reply.get("ok") is False else f"{request['op']}-reply"
            found = [e.message for e in validators[kind].iter_errors(reply)]
            # The one request the tests send malformed on purpose is not held to the schema.
            if not (request["op"] == "grab" and not request["sizes"]):
                found += [f"request: {e.message}" for e in validators["request"].iter_errors(request)]
            if found:
                problems.append(f"{json.dumps(reply)[:300]}: {'; '.join(found)}")
        return problems


@pytest.fixture(scope="session")
def exchanges():
    record = Exchanges()
    yield record
    assert record.violations() == []
    assert record.seen, "no exchange was recorded"


@pytest.fixture(scope="session")
def desktop():
    desktop = Desktop()
    yield desktop
    desktop.stop()


@pytest.fixture(scope="session")
def viewer(desktop):
    return desktop.start_viewer(COMPOSITION)
