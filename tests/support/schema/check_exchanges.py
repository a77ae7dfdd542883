#!/usr/bin/env python3
"""Checks exchanges with kelm-viewer-grab against the protocol's JSON Schemas.

usage: check_exchanges.py SCHEMA_FOLDER < exchanges

Each input line is one JSON object {"request": ..., "reply": ..., "checkRequest": bool}. The
request is checked against request.schema.json when checkRequest is true; the reply against
failure-reply.schema.json when its "ok" is false, else against the schema of the request's
operation (<op>-reply.schema.json). Writes one line per exchange, in order: "ok", or
"invalid: " and every violation found. All input is read before anything is written, so a
caller may write it all before reading.
"""
import json
import pathlib
import sys

from jsonschema import Draft202012Validator


def main():
    folder = pathlib.Path(sys.argv[1])
    validators = {}
    for path in sorted(folder.glob("*.schema.json")):
        schema = json.loads(path.read_text())
        Draft202012Validator.check_schema(schema)
        validators[path.name[: -len(".schema.json")]] = Draft202012Validator(schema)

    for line in sys.stdin.read().splitlines():
        exchange = json.loads(line)
        request, reply = exchange["request"], exchange["reply"]
        if isinstance(reply, dict) and reply.get("ok") is False:
            kind = "failure-reply"
        else:
            kind = f"{request.get('op')}-reply"
        problems = []
        if exchange.get("checkRequest", True):
            checked = validators["request"].iter_errors(request)
            problems += [f"request: {e.message}" for e in checked]
        if kind in validators:
            problems += [f"{kind}: {e.message}" for e in validators[kind].iter_errors(reply)]
        else:
            problems.append(f"no schema {kind}")
        print("invalid: " + "; ".join(problems) if problems else "ok")


if __name__ == "__main__":
    main()
