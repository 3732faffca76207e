# Starts the program as this shell's child and records its pid and, when it
# ends, its exit status: WebKitWebDriver starts the browser binary itself and
# never reports how it ended. Signals sent to this wrapper go on to the program.
# Run as: sh launch-wrapper.sh PROGRAM [ARGS...], with KORVANE_E2E_LAUNCH_DIR set.
dir=${KORVANE_E2E_LAUNCH_DIR:?KORVANE_E2E_LAUNCH_DIR is not set}
"$@" &
child=$!
echo "$child" > "$dir/$$.pid.tmp" && mv "$dir/$$.pid.tmp" "$dir/$$.pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM
trap 'kill -INT "$child" 2>/dev/null' INT
trap 'kill -HUP "$child" 2>/dev/null' HUP
while :; do
	wait "$child"
	status=$?
	# wait also returns when a trapped signal arrives; the program may live on.
	kill -0 "$child" 2>/dev/null || break
done
echo "$status" > "$dir/$$.status.tmp" && mv "$dir/$$.status.tmp" "$dir/$$.status"
exit "$status"
