#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer in out/fuzz and runs each for
# a short while (default 20 seconds). Exits non-zero when one finds a fault;
# the input that caused it is left in out/fuzz/artifacts.
#
#   tests/fuzz/run.sh [seconds]
set -eu

seconds=${1:-20}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/out/fuzz
targets="fuzz_path_scope fuzz_decode_message"

if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$root" -B "$out" -G Ninja \
    -DCMAKE_CXX_COMPILER="${CLANGXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_E2E_PROGRAM=OFF >/dev/null
fi
# Only the fuzzers: nothing here needs the page or the GTK shell.
cmake --build "$out" --target $targets

mkdir -p "$out/artifacts"
status=0
for target in $targets; do
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  echo "== $target (${seconds}s)"
  if ! "$out/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 \
      "$corpus" "$root/tests/fuzz/seeds/$target" 2>"$out/$target.log"; then
    status=1
    tail -n 40 "$out/$target.log" >&2
    echo "$target found a fault; see $out/artifacts and $out/$target.log" >&2
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$out/$target.log" | tail -n 2
  fi
done
exit $status
