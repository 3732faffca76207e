#!/bin/sh
# Starts the program users run against the fake engine and the fake cloud,
# with a demo HOME under the build tree so ~/.korvane is never touched.
# The demo ends when its window is closed, on Ctrl-C, or on SIGTERM, and
# takes everything it started with it. The program runs in a session of its
# own, so a terminal's Ctrl-C reaches this script alone, which then ends the
# program as its tray's "Quit" would.
set -eu
OUT=${1:-out}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO_HOME="$ROOT/$OUT/demo-home"
mkdir -p "$DEMO_HOME"

# Every process the demo starts inherits this mark, also the helpers that
# leave their parent behind (a session bus and the accessibility services it
# starts); the end looks for it, so nothing outlives the demo. The script
# itself does not carry it, so neither do its own searches.
MARK="KORVANE_DEMO_RUN=$$.$(date +%s%N)"
leftovers() {
  grep -lzxF "$MARK" /proc/[0-9]*/environ 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' || true
}

PROGRAM="$ROOT/$OUT/korvane"
# The program among the marked processes, by the file it was started as.
program_processes() {
  for pid in $(leftovers); do
    [ "$(tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | head -n 1)" = "$PROGRAM" ] && echo "$pid"
  done
  return 0
}
# Whether a process has not ended yet; one that ended and waits to be reaped has.
running() {
  state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

pids=""
program=""
cleanup() {
  trap - EXIT INT TERM HUP
  # SIGTERM ends the program quietly with status 0, and its own bus with it.
  if [ -n "$program" ] && running "$program"; then
    for pid in $(program_processes); do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 1 100); do
      running "$program" || break
      sleep 0.1
    done
  fi
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  left=$(leftovers)
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    kill $left 2>/dev/null || true
    for _ in $(seq 1 50); do
      left=$(leftovers)
      [ -z "$left" ] && break
      sleep 0.1
    done
    # shellcheck disable=SC2086
    [ -n "$left" ] && kill -KILL $left 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

env "$MARK" node "$ROOT/tests/fixtures/engine/main.js" --home "$DEMO_HOME" --seed demo > "$ROOT/$OUT/demo-engine.log" 2>&1 &
pids="$pids $!"
# The demo cloud keeps its accounts and tokens in the demo HOME, so a second
# start restores the session as it would against a real backend.
env "$MARK" node "$ROOT/tests/fixtures/cloud/main.js" --port 18780 --demo --state "$DEMO_HOME/demo-cloud.json" > "$ROOT/$OUT/demo-cloud.log" 2>&1 &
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
field() { sed -n "s/.*\"$2\":\"\{0,1\}\([^\",}]*\).*/\1/p" "$ROOT/$OUT/$1" | head -n 1; }
echo "Fake engine: http://127.0.0.1:$(field demo-engine.log engine_port)"
echo "Fake cloud:  http://127.0.0.1:$(field demo-cloud.log cloud_port)"
echo "Demo HOME:   $DEMO_HOME"
echo "Sign in with $(field demo-cloud.log demo_email) / $(field demo-cloud.log demo_password)"
echo "Close the window or press Ctrl-C to stop the demo."

# Without a session bus of the desktop's, the demo brings its own for its
# lifetime rather than letting GTK start one that stays behind.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  env "$MARK" HOME="$DEMO_HOME" setsid -w "$PROGRAM" &
else
  # The bus and the services it starts write their own notes to a log (as
  # root it cannot raise its fd limit, and says so); the program's errors
  # still reach the terminal.
  env "$MARK" HOME="$DEMO_HOME" setsid -w dbus-run-session -- \
    sh -c 'exec "$0" 2>&3 3>&-' "$PROGRAM" 3>&2 2>"$ROOT/$OUT/demo-bus.log" &
fi
program=$!
pids="$pids $program"
status=0
wait "$program" || status=$?
exit "$status"
