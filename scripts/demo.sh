#!/bin/sh
# Starts the program users run against the fake engine and the fake cloud,
# with a demo HOME under the build tree so ~/.korvane is never touched.
set -eu
OUT=${1:-out}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO_HOME="$ROOT/$OUT/demo-home"
mkdir -p "$DEMO_HOME"

pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

node "$ROOT/tests/fixtures/engine/main.js" --home "$DEMO_HOME" --seed demo > "$ROOT/$OUT/demo-engine.log" 2>&1 &
pids="$pids $!"
node "$ROOT/tests/fixtures/cloud/main.js" --port 18780 --demo > "$ROOT/$OUT/demo-cloud.log" 2>&1 &
pids="$pids $!"

# Wait for both to say they are listening; stop if either gave up.
ready() { grep -q "$2" "$ROOT/$OUT/$1" 2>/dev/null; }
for _ in $(seq 1 200); do
  ready demo-engine.log engine_port && ready demo-cloud.log cloud_port && break
  for pid in $pids; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "a demo peer failed to start:" >&2
      cat "$ROOT/$OUT/demo-engine.log" "$ROOT/$OUT/demo-cloud.log" >&2
      exit 1
    fi
  done
  sleep 0.1
done
echo "Fake engine: $(head -n 1 "$ROOT/$OUT/demo-engine.log")"
echo "Fake cloud:  $(head -n 1 "$ROOT/$OUT/demo-cloud.log")"
echo "Demo HOME:   $DEMO_HOME"

HOME="$DEMO_HOME" "$ROOT/$OUT/korvane"
