#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a while, each from its committed seeds.
#   tools/run-fuzzers.sh BUILD_DIR [SECONDS_EACH] [PARALLEL] [RUNS_EACH]
# BUILD_DIR is a clang build configured with -DQXR_BUILD_FUZZ=ON (the fuzz or ci-asan preset) whose
# targets are built (cmake --build BUILD_DIR --target qxr_fuzz_targets); BUILD_DIR/fuzz/targets.tsv
# lists them with their seeds. Each target runs over its seeds and then until SECONDS_EACH have
# passed or, when RUNS_EACH is given, RUNS_EACH inputs were tried, whichever comes first. Each
# run's log is BUILD_DIR/fuzz/work/TARGET.log; a crash, leak, sanitizer report or timeout leaves
# its input in BUILD_DIR/fuzz/findings/ and fails the run.
set -euo pipefail
build=$(cd "${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS_EACH] [PARALLEL] [RUNS_EACH]}" && pwd)
seconds=${2:-5}
parallel=${3:-$(nproc 2>/dev/null || echo 2)}
runs=${4:-}
top=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzz/targets.tsv"
work="$build/fuzz/work"
findings="$build/fuzz/findings"
[[ -f "$list" ]] || { echo "no $list: configure with -DQXR_BUILD_FUZZ=ON and clang" >&2; exit 2; }
mkdir -p "$work" "$findings"

# seed_dir N "SEEDS" "PREFIXES": the seeds, unpacked and prefixed, in one folder (seeds-N).
# Targets with the same seeds and prefixes share the folder (a libFuzzer run only reads it).
seed_dir() {
  local dir="$work/seeds-$1" n=0 f name prefix
  rm -rf "$dir"
  mkdir -p "$dir"
  local -a files=() heads=()
  for spec in $2; do
    for f in $top/$spec; do
      if [[ -d "$f" ]]; then
        while IFS= read -r -d '' g; do files+=("$g"); done < <(find "$f" -type f -print0)
      elif [[ -f "$f" ]]; then
        files+=("$f")
      fi
    done
  done
  # Each prefix's bytes once, in a file of their own.
  for prefix in $3; do
    printf '%b' "$(sed 's/../\\x&/g' <<<"$prefix")" >"$dir.head-$prefix"
    heads+=("$prefix")
  done
  for f in "${files[@]}"; do
    name=$(basename "$f")
    n=$((n + 1))
    if [[ "$f" == *.xz ]]; then
      xz -dc "$f" >"$dir.unpacked"
      f="$dir.unpacked"
      name=${name%.xz}
    fi
    if [[ ${#heads[@]} -eq 0 ]]; then
      cp "$f" "$dir/$n-$name"
    else
      for prefix in "${heads[@]}"; do
        cat "$dir.head-$prefix" "$f" >"$dir/$n-$name.$prefix"
      done
    fi
  done
  rm -f "$dir.unpacked" "$dir".head-*
  echo "$dir"
}

# run TARGET SEED_DIR: the target over its seeds for the set time; prints one line.
run() {
  local target=$1 seeds=$2 corpus="$work/corpus-$1" log="$work/$1.log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  local -a limit=()
  [[ -n "$runs" ]] && limit=(-runs="$runs")
  if "$build/fuzz/$target" -max_total_time="$seconds" "${limit[@]}" -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1; then
    echo "$target: clean, $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs from $(ls "$seeds" | wc -l) seeds"
  else
    echo "$target: FINDING (log $log)"
    grep -E "ERROR|SUMMARY|runtime error|==[0-9]+==" "$log" | head -20 | sed 's/^/    /'
    return 1
  fi
}

targets=()
seed_dirs=()
declare -A dir_of=()
while IFS=$'\t' read -r target seeds prefixes; do
  [[ -z "$target" || "$target" == \#* ]] && continue
  [[ -x "$build/fuzz/$target" ]] || { echo "$target: not built" >&2; exit 2; }
  key="$seeds|$prefixes"
  if [[ -z "${dir_of[$key]:-}" ]]; then
    dir_of[$key]=$(seed_dir "${#dir_of[@]}" "$seeds" "$prefixes")
    [[ -n "$(ls -A "${dir_of[$key]}")" ]] || { echo "$target: no seeds ($seeds)" >&2; exit 2; }
  fi
  targets+=("$target")
  seed_dirs+=("${dir_of[$key]}")
done <"$list"

echo "Fuzzing ${#targets[@]} targets for ${seconds} s each${runs:+ or $runs inputs}, ${parallel} at a time"
running=0
failed=0
for i in "${!targets[@]}"; do
  if [[ $running -ge $parallel ]]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run "${targets[$i]}" "${seed_dirs[$i]}" >"$work/${targets[$i]}.result" &
  running=$((running + 1))
done
while [[ $running -gt 0 ]]; do
  wait -n || failed=1
  running=$((running - 1))
done
for t in "${targets[@]}"; do cat "$work/$t.result"; done
exit $failed
