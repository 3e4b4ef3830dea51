#!/usr/bin/env python3
"""Checks answers of the service against its OpenAPI document.

  check_answers.py OPENAPI_JSON ANSWERS_JSONL

Each line of ANSWERS_JSONL is {"method", "target", "status", "type", "body"}.
An answer must have a documented status for its path and method, the
documented content type, and a body that the documented schema accepts.
Answers for paths or methods the document does not have (404, 405) are
checked as problem documents only.
"""
import json
import re
import sys

import jsonschema


def operation(doc, method, path):
    for template, item in doc["paths"].items():
        pattern = "^" + re.sub(r"\{[^}]+\}", "[^/]+", template) + "$"
        if re.match(pattern, path):
            return item.get(method.lower())
    return None


def check(doc, answer):
    path = answer["target"].split("?")[0]
    op = operation(doc, answer["method"], path)
    status = str(answer["status"])
    kind = answer["type"].split(";")[0].strip()
    if op is None:
        schema = {"$ref": "#/components/schemas/Problem"}
        if kind != "application/problem+json":
            return f"{status} without a problem document"
    else:
        response = op["responses"].get(status)
        if response is None:
            return f"status {status} is not documented"
        content = response.get("content", {})
        if not content and not answer["body"]:
            return None
        if kind not in content:
            return f"content type {kind!r} is not documented for {status}"
        schema = content[kind]["schema"]
    # The document's components travel with the schema, so that its
    # "#/components/..." references resolve.
    whole = dict(schema, components=doc["components"])
    body = answer["body"]
    try:
        value = json.loads(body) if kind.endswith("json") else body
        jsonschema.Draft202012Validator(whole).validate(value)
    except json.JSONDecodeError as e:
        return f"body is not JSON: {e}"
    except jsonschema.ValidationError as e:
        return f"body does not match: {e.message} at {list(e.absolute_path)}"
    return None


def main():
    doc = json.load(open(sys.argv[1], encoding="utf-8"))
    failed = 0
    for line in open(sys.argv[2], encoding="utf-8"):
        answer = json.loads(line)
        why = check(doc, answer)
        if why:
            failed += 1
            print(f"{answer['method']} {answer['target']} -> {answer['status']}: {why}\n"
                  f"  {answer['body'][:300]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
