#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a while, each from its committed seeds.
#   tools/run-fuzzers.sh BUILD_DIR [SECONDS_EACH] [PARALLEL]
# BUILD_DIR is a clang build configured with -DQXR_BUILD_FUZZ=ON (the fuzz or ci-asan preset) whose
# targets are built (cmake --build BUILD_DIR --target qxr_fuzz_targets); BUILD_DIR/fuzz/targets.tsv
# lists them with their seeds. Each run's log is BUILD_DIR/fuzz/work/TARGET.log; a crash, leak,
# sanitizer report or timeout leaves its input in BUILD_DIR/fuzz/findings/ and fails the run.
set -euo pipefail
build=$(cd "${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS_EACH] [PARALLEL]}" && pwd)
seconds=${2:-5}
parallel=${3:-$(nproc 2>/dev/null || echo 2)}
top=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzz/targets.tsv"
work="$build/fuzz/work"
findings="$build/fuzz/findings"
[[ -f "$list" ]] || { echo "no $list: configure with -DQXR_BUILD_FUZZ=ON and clang" >&2; exit 2; }
mkdir -p "$work" "$findings"

# seed_dir TARGET "SEEDS" "PREFIXES": the target's seeds, unpacked and prefixed, in one folder.
seed_dir() {
  local dir="$work/seeds-$1" n=0 f name prefix
  rm -rf "$dir"
  mkdir -p "$dir"
  local -a files=()
  for spec in $2; do
    for f in $top/$spec; do
      if [[ -d "$f" ]]; then
        while IFS= read -r -d '' g; do files+=("$g"); done < <(find "$f" -type f -print0)
      elif [[ -f "$f" ]]; then
        files+=("$f")
      fi
    done
  done
  for f in "${files[@]}"; do
    name=$(basename "$f")
    n=$((n + 1))
    if [[ "$f" == *.xz ]]; then
      xz -dc "$f" >"$work/unpacked.$1"
      f="$work/unpacked.$1"
      name=${name%.xz}
    fi
    if [[ -z "$3" ]]; then
      cp "$f" "$dir/$n-$name"
    else
      for prefix in $3; do
        { printf '%b' "$(sed 's/../\\x&/g' <<<"$prefix")"; cat "$f"; } >"$dir/$n-$name.$prefix"
      done
    fi
  done
  rm -f "$work/unpacked.$1"
  echo "$dir"
}

# run TARGET SEED_DIR: the target over its seeds for the set time; prints one line.
run() {
  local target=$1 seeds=$2 corpus="$work/corpus-$1" log="$work/$1.log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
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
while IFS=$'\t' read -r target seeds prefixes; do
  [[ -z "$target" || "$target" == \#* ]] && continue
  [[ -x "$build/fuzz/$target" ]] || { echo "$target: not built" >&2; exit 2; }
  dir=$(seed_dir "$target" "$seeds" "$prefixes")
  [[ -n "$(ls -A "$dir")" ]] || { echo "$target: no seeds ($seeds)" >&2; exit 2; }
  targets+=("$target")
  seed_dirs+=("$dir")
done <"$list"

echo "Fuzzing ${#targets[@]} targets for ${seconds} s each, ${parallel} at a time"
pids=()
failed=0
for i in "${!targets[@]}"; do
  run "${targets[$i]}" "${seed_dirs[$i]}" >"$work/${targets[$i]}.result" &
  pids+=($!)
  if [[ ${#pids[@]} -ge $parallel ]]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for t in "${targets[@]}"; do cat "$work/$t.result"; done
exit $failed
