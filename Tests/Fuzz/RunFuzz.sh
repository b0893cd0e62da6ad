#!/usr/bin/env bash
# RunFuzz.sh TARGET SEED_CORPUS SECONDS ARTIFACT_DIR [WORK_CORPUS]
# Runs one libFuzzer target for SECONDS on its seed corpus and prints one summary line:
# executions, coverage (cov: edges, ft: features) and corpus size from libFuzzer's final stats.
# New inputs go to WORK_CORPUS (a scratch directory when not given); the seed corpus is only
# read. A crash, leak or timeout fails with the reproducer's path and the top of the report.
# FUZZ_FLAGS adds libFuzzer options (e.g. "-fork=1 -ignore_crashes=1" to go on past crashes).
set -uo pipefail
target=$1 seeds=$2 seconds=$3 artifacts=$4 work=${5:-}
name=$(basename "$target")
name=${name%Fuzz}
if [ ! -x "$target" ]; then
  echo "$name: no fuzz target at $target" >&2
  exit 1
fi
scratch=""
if [ -z "$work" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$name-XXXXXX")
  work=$scratch
fi
mkdir -p "$work" "$artifacts"
log=$artifacts/fuzz.log
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
"$target" "$work" "$seeds" -max_total_time="$seconds" -print_final_stats=1 -timeout=60 \
  -rss_limit_mb=4096 -artifact_prefix="$artifacts/" ${FUZZ_FLAGS:-} >"$log" 2>&1
status=$?
[ -n "$scratch" ] && rm -rf "$scratch"

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
final=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
# Fork mode prints no stat:: lines; its last "#N:" line counts the executions.
[ -z "$execs" ] && execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$final")
cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$final")
ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$final")
corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$final")
echo "$name: ${execs:-?} executions in ${seconds}s, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?} (log $log)"
if [ $status -ne 0 ]; then
  echo "$name: FAILED (exit $status)"
  grep -E '^(==[0-9]+== ?ERROR|SUMMARY:|.*runtime error|.*what\(\):)' "$log" | head -n 8
  grep -E '^    #[0-9]+ ' "$log" | head -n 8
  ls -t "$artifacts" | grep -E '^(crash|timeout|leak|oom|slow-unit)-' | head -n 8 | sed "s|^|  reproducer: $artifacts/|"
  exit 1
fi
