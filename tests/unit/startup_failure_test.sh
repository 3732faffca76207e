#!/bin/sh
# The program, started where it cannot run, says why on standard error and
# ends with status 101. Run by CTest with the program's path.
#   tests/unit/startup_failure_test.sh out/korvane
set -u
program=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/korvane-startup-XXXXXX")
trap 'rm -rf "$home"' EXIT
failures=0

# name | arguments | expected standard error
while IFS='|' read -r name args expected; do
	[ -n "$name" ] || continue
	# A clean environment with no display of any kind and a scratch HOME.
	# shellcheck disable=SC2086
	env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
		XDG_CACHE_HOME="$home/.cache" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent LANG=C.UTF-8 \
		"$program" $args >"$home/out" 2>"$home/err" </dev/null
	status=$?
	err=$(cat "$home/err")
	if [ "$status" -ne 101 ]; then
		echo "FAIL $name: status $status, expected 101; standard error: $err"
		failures=$((failures + 1))
	elif [ "$err" != "$expected" ]; then
		echo "FAIL $name: standard error was"
		echo "  $err"
		echo "expected"
		echo "  $expected"
		failures=$((failures + 1))
	elif [ -s "$home/out" ]; then
		echo "FAIL $name: wrote to standard output: $(cat "$home/out")"
		failures=$((failures + 1))
	else
		echo "ok   $name"
	fi
done <<'CASES'
no display|  |error while running KORVANE: failed to initialise GTK: cannot open display
no display, with arguments it does not read|--display=:0 --help extra|error while running KORVANE: failed to initialise GTK: cannot open display
CASES

[ "$failures" -eq 0 ]
