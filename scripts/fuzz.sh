#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, ASan, UBSan)
# and runs them: `scripts/fuzz.sh TARGET SECONDS` fuzzes one target (the name
# of its source file, as ir_json) or `all` in turn, each for SECONDS.
#
# A target first runs once over every known input: its corpus in
# tests/fuzz/corpus/TARGET, the sample files its source names on its
# "// seeds:" line and the hostile seeds its `_seeds` executable writes; then
# it fuzzes from them, keeping what it finds in build/fuzz/work/TARGET and
# any failing input in build/fuzz/artifacts/TARGET. Any failure ends the
# script with a non-zero status.
#
# A target fuzzes with the dictionary tests/fuzz/TARGET.dict, or with those
# its source names on a "// dictionaries:" line, joined.
#
# The fuzzing's summary shows libFuzzer's final counts and any line the
# target prints that begins "counted: " (what it counts rather than fails).
#
# MERGE=1 then minimizes the corpus in the repository (-merge=1): the fewest
# of its inputs and the work's that reach every edge reached beyond the
# samples and hostile seeds.
set -euo pipefail
shopt -s globstar nullglob
cd "$(dirname "$0")/.."

if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS" >&2
  exit 2
fi
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# clang and its libFuzzer runtime, which Debian ships with the compiler or,
# for newer versions, in libclang-rt-N-dev.
links_fuzzer() {
  local dir
  dir=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' >"$dir/t.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
  local status=$?
  rm -rf "$dir"
  return $status
}
if ! command -v clang++ >/dev/null 2>&1; then
  as_root apt-get update -qq
  as_root apt-get install -y -qq clang >/dev/null
fi
if ! links_fuzzer; then
  as_root apt-get update -qq
  as_root apt-get install -y -qq "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev" >/dev/null
fi
python3 -m pip install -q --disable-pip-version-check cmake ninja

targets=()
for src in tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
if [ "$1" != all ]; then
  if [ ! -f "tests/fuzz/$1.cpp" ]; then
    echo "no fuzz target $1 (targets: ${targets[*]})" >&2
    exit 2
  fi
  targets=("$1")
fi
seconds=$2

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAZAVA_TESTS=OFF -DRAZAVA_FUZZ=ON >/dev/null
executables=()
for t in "${targets[@]}"; do executables+=("fuzz_$t" "fuzz_${t}_seeds"); done
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${executables[@]}"

# A UBSan report shows where it happened.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# Longer inputs (the hostile seeds) run whole once but are cut to this length
# for mutation, which keeps every execution short.
max_len=65536
for t in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/$t
  seeds=$build/seeds/$t
  work=$build/work/$t
  artifacts=$build/artifacts/$t
  rm -rf "$seeds"
  mkdir -p "$corpus" "$seeds/samples" "$work" "$artifacts"
  read -ra globs <<<"$(sed -n 's|^// seeds: ||p' "tests/fuzz/$t.cpp")"
  samples=()
  for glob in "${globs[@]}"; do
    for f in $glob; do samples+=("$f"); done
  done
  for f in "${samples[@]}"; do cp "$f" "$seeds/samples/${f//\//_}"; done
  read -ra dicts <<<"$(sed -n 's|^// dictionaries: ||p' "tests/fuzz/$t.cpp")"
  [ ${#dicts[@]} -gt 0 ] || dicts=("$t")
  dict=$build/dicts/$t.dict
  mkdir -p "$build/dicts"
  for d in "${dicts[@]}"; do cat "tests/fuzz/$d.dict"; done >"$dict"
  "$build/fuzz_${t}_seeds" "$seeds/hostile" "${samples[@]}"

  # Given files rather than folders, libFuzzer runs each once and stops; given
  # none, it would fuzz without end.
  known=("$corpus"/* "$seeds"/samples/* "$seeds"/hostile/*)
  echo "== $t: ${#known[@]} known inputs"
  if [ ${#known[@]} -gt 0 ]; then
    "$build/fuzz_$t" -timeout=60 -artifact_prefix="$artifacts/" "${known[@]}" 2>"$build/known-$t.log" ||
      { tail -n 40 "$build/known-$t.log" >&2; exit 1; }
  fi

  echo "== $t: fuzzing for $seconds s"
  "$build/fuzz_$t" -max_total_time="$seconds" -max_len=$max_len -timeout=10 \
    -dict="$dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$work" "$corpus" "$seeds/samples" "$seeds/hostile" 2>"$build/fuzz-$t.log" ||
    { tail -n 60 "$build/fuzz-$t.log" >&2; exit 1; }
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb|counted: )' "$build/fuzz-$t.log" || true

  if [ "${MERGE:-0}" = 1 ]; then
    # Only what the samples and hostile seeds do not reach is kept, judged on
    # edges alone (hit counts would keep a file for each), so the corpus
    # stays small.
    merged=$build/merged/$t
    rm -rf "$merged"
    mkdir -p "$merged"
    cp "$seeds"/samples/* "$seeds"/hostile/* "$merged"/
    given=$(ls "$merged")
    "$build/fuzz_$t" -merge=1 -use_counters=0 -max_len=$max_len -timeout=10 "$merged" "$corpus" \
      "$work" 2>"$build/merge-$t.log"
    rm -f "$corpus"/*
    comm -13 <(echo "$given" | sort) <(ls "$merged" | sort) | while read -r f; do cp "$merged/$f" "$corpus/"; done
    echo "== $t: corpus merged to $(ls "$corpus" | wc -l) inputs"
  fi
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
