#!/usr/bin/env bash
# Lints the service's OpenAPI document with @redocly/cli, at the version
# package-lock.json pins (installed once into the build folder):
#   lint.sh OPENAPI_JSON WORK_DIR
# Any warning fails, as an error does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
contract=$1 work=$2
mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [[ ! -x $work/node_modules/.bin/redocly ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --ignore-scripts >npm.log 2>&1) || {
    cat "$work/npm.log" >&2
    exit 1
  }
fi
out=$("$work/node_modules/.bin/redocly" lint --config "$here/redocly.yaml" "$contract" 2>&1) || {
  echo "$out"
  exit 1
}
echo "$out"
if grep -q 'You have [0-9]* warning' <<<"$out"; then exit 1; fi
