#!/usr/bin/env bash
# Fuzzing campaigns of every target in fuzz/ (clang and libFuzzer; CI does not run them).
#
#   scripts/fuzz.sh [RUNS] [TARGET...]
#
# RUNS: runs per target (default 10000000). TARGET: names such as pcboard_fuzz (default: every target).
# FUZZ_JOBS: how many targets run at once (default: every target). FUZZ_WORKERS: processes per target
# sharing its corpus and its RUNS (default 1). FUZZ_BUILD: the build folder (default build-fuzz, which
# the tree ignores). Builds there, grows each target's corpus from the seeds in fuzz/corpus/ in its
# corpus/ folder (never in the tracked tree), and keeps each target's logs and any finding in its
# findings/ folder. Every target's temporary files go to a folder of this
# run's own (in /dev/shm when there is one), removed at the end. Prints the runs each target made; exits 1
# when a target found something or did not reach RUNS. The build stops at the first undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
jobs=${FUZZ_JOBS:-1000}
workers=${FUZZ_WORKERS:-1}
build=${FUZZ_BUILD:-build-fuzz}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (scripts/setup.sh installs it)"; exit 1; }
CXX=clang++ cmake -S . -B "$build" -G Ninja -DVORASIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >"$build/build.log" || { cat "$build/build.log"; echo "fuzz.sh: the build failed"; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

tmp_root=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp_root=/dev/shm
scratch=$(mktemp -d "$tmp_root/vorasin-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/corpus" "$build/findings"
build=$(cd "$build" && pwd)
run_one() {
  local name=$1 seeds corpus logs
  seeds=fuzz/corpus/${name%_fuzz}
  corpus=$build/corpus/$name
  logs=$build/findings/$name
  rm -rf "$logs"
  mkdir -p "$corpus" "$scratch/$name" "$logs"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  # Each worker makes its share of the runs and logs to fuzz-N.log in the logs folder.
  # -close_fd_mask: the targets' own messages to the local screen would only fill the logs.
  (cd "$logs" && TMPDIR="$scratch/$name" "$build/$name" -runs=$(((runs + workers - 1) / workers)) \
    -jobs="$workers" -workers="$workers" -close_fd_mask=1 -artifact_prefix="$logs/" "$corpus" \
    >"$logs/main.log" 2>&1)
}

failed=0
pids=()
for name in "${targets[@]}"; do
  [ -x "$build/$name" ] || { echo "fuzz.sh: no target $name"; exit 1; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

for name in "${targets[@]}"; do
  logs=$build/findings/$name
  done_runs=$(cat "$logs"/fuzz-*.log 2>/dev/null | sed -n 's/^Done \([0-9]*\) runs.*/\1/p' |
    awk '{ s += $1 } END { print s + 0 }')
  if ls "$logs"/crash-* "$logs"/leak-* "$logs"/timeout-* "$logs"/oom-* >/dev/null 2>&1; then
    echo "$name: FINDING after $done_runs runs, see $logs"
    failed=1
  elif [ "$done_runs" -lt "$runs" ]; then
    echo "$name: stopped after $done_runs runs, see $logs"
    failed=1
  else
    echo "$name: $done_runs runs, no finding"
  fi
done
exit $failed
