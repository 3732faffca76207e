#!/bin/sh
# Start-up and memory figures of the program users run, under Xvfb:
#   time from exec to the first non-blank frame of the window, and the
#   proportional set size of the program and its WebKit processes once idle.
# Usage: bench/startup.sh [runs] [binary]   (figures, never pass/fail)
set -eu
RUNS=${1:-5}
BIN=${2:-$(dirname "$0")/../out/korvane}
DISPLAY_NUM=$((200 + $$ % 100))
WORK=$(mktemp -d)
Xvfb ":$DISPLAY_NUM" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null; rm -rf "$WORK"' EXIT
export DISPLAY=":$DISPLAY_NUM" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1 HOME="$WORK"
while ! xdpyinfo >/dev/null 2>&1; do sleep 0.05; done

pss_kb() {  # program and its descendants
  total=0
  for pid in $1 $(pgrep -P "$1" 2>/dev/null) $(for c in $(pgrep -P "$1" 2>/dev/null); do pgrep -P "$c"; done); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

echo "run first_frame_ms pss_mb"
i=1
while [ "$i" -le "$RUNS" ]; do
  start=$(date +%s%N)
  "$BIN" >/dev/null 2>&1 &
  PID=$!
  while :; do
    win=$(xdotool search --onlyvisible --name '^KORVANE$' 2>/dev/null | head -n 1 || true)
    if [ -n "$win" ]; then
      colours=$(import -window "$win" -format '%k' info: 2>/dev/null || echo 0)
      [ "${colours:-0}" -gt 8 ] && break
    fi
    sleep 0.02
  done
  first=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 3
  pss=$(pss_kb "$PID")
  echo "$i $first $((pss / 1024))"
  kill "$PID"; wait "$PID" 2>/dev/null || true
  i=$((i + 1))
done
