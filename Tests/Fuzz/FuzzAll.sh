#!/usr/bin/env bash
# FuzzAll.sh BUILD_DIR SECONDS: every fuzz target at once (nice), each on a corpus kept in
# BUILD_DIR/fuzz-corpus/Name that grows from run to run, then one summary line per target.
set -uo pipefail
build=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz-artifacts"
pids=()
names=()
for target in "$build"/fuzz/bin/*Fuzz; do
  name=$(basename "$target")
  name=${name%Fuzz}
  names+=("$name")
  nice "$here/RunFuzz.sh" "$target" "$here/corpus/$name" "$seconds" "$build/fuzz-artifacts/$name" \
    "$build/fuzz-corpus/$name" >"$build/fuzz-artifacts/$name.summary" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
  cat "$build/fuzz-artifacts/${names[$i]}.summary"
  rm -f "$build/fuzz-artifacts/${names[$i]}.summary"
done
exit $failed
