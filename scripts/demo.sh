#!/bin/sh
# Starts the program users run against the fake engine and the fake cloud,
# with a demo HOME under the build tree so ~/.korvane is never touched.
# The demo ends when its window is closed, on Ctrl-C, or on SIGTERM, and
# takes everything it started with it. The program runs in a session of its
# own, so a terminal's Ctrl-C reaches this script alone, which then ends the
# program as its tray's "Quit" would. A program that has not ended 10 s later
# is killed; a second Ctrl-C shortens each wait of the stop to a second.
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
# The program notes its pid here before it starts: the process the demo
# launches may be its session bus, and the program may be a script.
PIDFILE="$ROOT/$OUT/demo-program.pid"
rm -f "$PIDFILE"

# Whether a process has not ended yet; one that ended and waits to be reaped has.
# (Builtins only: a Ctrl-C during the stop cannot cut it short.)
running() {
  stat=""
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  state=${stat##*) }
  state=${state%% *}
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
# The marked processes, into $left. The terminal's Ctrl-C reaches the searching
# commands as well, so they ignore it; a search cut short before that is
# started again.
collect() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    left=$(trap '' INT HUP; leftovers; echo end)
    case $left in *end) left=${left%end}; return 0 ;; esac
  done
  return 1
}
marked() {
  (trap '' INT HUP; grep -qzxF "$MARK" "/proc/$1/environ") 2>/dev/null
}
# One step of a wait of the stop: false once $limit tenths of a second have
# passed since $n was 0, and at most a second after a Ctrl-C asked it to hurry.
tick() {
  if [ -n "$hurry" ] && [ "$limit" -gt $((n + 10)) ]; then limit=$((n + 10)); fi
  [ "$n" -lt "$limit" ] || return 1
  sleep 0.1
  n=$((n + 1))
}
# Whether any of the given processes runs.
any_running() {
  for pid; do running "$pid" && return 0; done
  return 1
}

# How long each part of the stop may take, in tenths of a second. The program
# ends on SIGTERM at once, or forces its own end about 5 s later.
PROGRAM_GRACE=100
PEER_GRACE=50
KILL_GRACE=10

pids=""
launching=""
launched=""
hurry=""
cleanup() {
  # A second Ctrl-C (or TERM, or HUP) during the stop makes it hurry; it never
  # ends the script with the stop half done.
  trap 'hurry=1' INT TERM HUP
  trap - EXIT
  # A terminal or pipe gone meanwhile takes no note with it.
  trap '' PIPE
  set +e
  # A Ctrl-C right after the launch comes before its pid was noted.
  if [ -z "$launched" ] && [ -n "$launching" ]; then
    case " $pids " in *" ${!:-} "*) ;; *) launched=${!:-} ;; esac
  fi

  # The program alone gets SIGTERM, as from its tray's "Quit": it ends quietly
  # with status 0, and its web processes and its own bus with it.
  if [ -n "$launched" ]; then
    program=""
    asked=""
    n=0 limit=$PROGRAM_GRACE
    while :; do
      if [ -z "$program" ] && [ -s "$PIDFILE" ]; then
        { read -r program < "$PIDFILE"; } 2>/dev/null || program=""
      fi
      if [ -n "$program" ] && [ -z "$asked" ] && marked "$program"; then
        kill -TERM "$program" 2>/dev/null
        asked=1
      fi
      running "$launched" || { [ -n "$program" ] && running "$program"; } || break
      tick || break
    done
    if running "$launched" || { [ -n "$program" ] && running "$program"; }; then
      # Past its grace: the program, its web processes and its bus go at once.
      echo "The program has not ended; stopping it with SIGKILL." >&2
      gone=$launched
      kill -KILL "$launched" 2>/dev/null
      if collect; then
        for pid in $left; do
          case " $pids " in *" $pid "*) continue ;; esac
          kill -KILL "$pid" 2>/dev/null
          gone="$gone $pid"
        done
      fi
      n=0 limit=$KILL_GRACE
      # shellcheck disable=SC2086
      while any_running $gone; do tick || break; done
    fi
  fi

  # Then the fake engine and cloud.
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null
    n=0 limit=$PEER_GRACE
    # shellcheck disable=SC2086
    while any_running $pids; do tick || break; done
    # shellcheck disable=SC2086
    if any_running $pids; then
      kill -KILL $pids 2>/dev/null
      n=0 limit=$KILL_GRACE
      while any_running $pids; do tick || break; done
    fi
  fi

  # Whatever else carries the mark, such as services the bus started that
  # left it behind.
  collect || left=""
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    kill -TERM $left 2>/dev/null
    n=0 limit=$PEER_GRACE
    while ! collect || [ -n "$left" ]; do tick || break; done
    collect
    if [ -n "$left" ]; then
      # shellcheck disable=SC2086
      kill -KILL $left 2>/dev/null
      n=0 limit=$KILL_GRACE
      while ! collect || [ -n "$left" ]; do tick || break; done
    fi
  fi
  rm -f "$PIDFILE"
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
launching=1
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  env "$MARK" HOME="$DEMO_HOME" setsid -w \
    sh -c 'echo $$ > "$1"; exec "$0"' "$PROGRAM" "$PIDFILE" &
else
  # The bus and the services it starts write their own notes to a log (as
  # root it cannot raise its fd limit, and says so); the program's errors
  # still reach the terminal.
  env "$MARK" HOME="$DEMO_HOME" setsid -w dbus-run-session -- \
    sh -c 'echo $$ > "$1"; exec "$0" 2>&3 3>&-' "$PROGRAM" "$PIDFILE" 3>&2 2>"$ROOT/$OUT/demo-bus.log" &
fi
launched=$!
status=0
wait "$launched" || status=$?
# Reaped now: its pid is no longer the demo's to signal.
launched="" launching=""
exit "$status"
