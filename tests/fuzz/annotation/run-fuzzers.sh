#!/usr/bin/env bash
# Builds one libFuzzer target per companion-file loader with clang (the main build uses GCC,
# whose sanitizer runtime cannot be mixed in) and runs each. Each input is loaded, drawn and
# saved, so a value that loads but overflows when drawn is found too.
#
# The gate (the test fuzz_annotation_loaders) tries the same inputs on every machine and at every
# run: first every input that ever failed (regressions/<target>/, run once each), then a fixed
# number of inputs from a fixed seed, starting from a corpus made afresh from the repository's
# seeds. No time budget decides what is tried; the test's time-out bounds the run.
#
# --search runs each target longer from a random seed, for whoever wants to look further; its
# corpus stays in the work folder between runs. A failing input it finds belongs in
# regressions/<target>/ (the file as it is), where the gate runs it from then on.
#
# Usage: run-fuzzers.sh <source root> <work folder> [runs per target]
#        run-fuzzers.sh --search <source root> <work folder> [seconds per target]
set -euo pipefail
search=false
if [ "${1:-}" = --search ]; then
  search=true
  shift
fi
src=$1 work=$2
if $search; then seconds=${3:-600}; else runs=${3:-3000}; fi
# The gate's seed: any fixed value gives the same inputs at every run.
readonly gate_seed=1
command -v clang++ >/dev/null || { echo "clang++ is not installed"; exit 77; }
cxx=(clang++)
command -v ccache >/dev/null && cxx=(ccache clang++)

mkdir -p "$work/obj"
# Every input is written to a file and saved twice; on a memory file system that costs nothing.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
# Qt's headers are system headers here as in the main build; KESTROM_WARNING_FLAGS carries the
# project's warning flags (set by the test), so our code is held to them under clang as well.
qt_includes=$(pkg-config --cflags-only-I Qt6Core Qt6Gui)
flags=(-std=c++20 -g -O1 -fPIC -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$src" ${qt_includes//-I/-isystem } $(pkg-config --cflags-only-other Qt6Core Qt6Gui)
       ${KESTROM_WARNING_FLAGS:-})
# Objects and programs built with other flags are built again.
if [ "$(cat "$work/flags" 2>/dev/null)" != "${flags[*]}" ]; then
  rm -f "$work"/obj/*.o "$work"/fuzz_*
  printf '%s' "${flags[*]}" >"$work/flags"
fi

# The loaders, the drawing code and what they need of the platform; an archive lets the linker
# take only the objects they use.
drawing=("$src"/analysis/drawing/DrawingRenderer.cpp "$src"/analysis/drawing/DrawingView.cpp
         "$src"/platform/ui/Canvas.cpp "$src"/platform/ui/Font.cpp)
headers=("$src/analysis/annotation" "$src/analysis/drawing" "$src/platform/core" "$src/platform/ui")
objects=()
stale=()
for f in "$src"/analysis/annotation/*.cpp "$src"/platform/core/*.cpp "${drawing[@]}"; do
  case $f in *Form.cpp) continue ;; esac
  grep -q Q_OBJECT "$f" && continue
  o="$work/obj/$(basename "${f%.cpp}").o"
  if [ ! -f "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find "${headers[@]}" -name '*.h' -newer "$o")" ]; then
    stale+=("$f")
  fi
  objects+=("$o")
done
# Compiled side by side: on a small machine this is most of the test's time.
export work
[ ${#stale[@]} -eq 0 ] || printf '%s\0' "${stale[@]}" | xargs -0 -r -P "$(nproc)" -I{} sh -c \
  'f="$1"; shift; o="$work/obj/$(basename "${f%.cpp}").o"; exec "$@" -fsanitize=fuzzer-no-link -c "$f" -o "$o"' \
  _ {} "${cxx[@]}" "${flags[@]}"
lib="$work/libloaders.a"
if [ ! -f "$lib" ] || [ -n "$(find "${objects[@]}" -newer "$lib")" ]; then
  rm -f "$lib"
  ar rcs "$lib" "${objects[@]}"
fi

# Text is drawn with the system's fonts, whose library never frees its cache.
export LSAN_OPTIONS="suppressions=$src/tests/fuzz/annotation/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Containers keyed by hash, should a loader use one, iterate alike at every run.
export QT_HASH_SEED=0

# Values compared while an input runs (addresses, temporary file names) would guide the next
# inputs differently at every run, and addresses can steer the paths an input takes: the gate
# leaves compares out and lays memory out alike at every run (no address randomisation, where
# that can be switched off), so one seed tries the same inputs every time. The search keeps them.
same_inputs=(-use_cmp=0)
launch=()
if ! $search && setarch "$(uname -m)" -R true 2>/dev/null; then launch=(setarch "$(uname -m)" -R); fi

targets=(markers:.mrk freehand:.frh shapes:.shp text:.str fhgrid:.fhg angles:.ang)
regressions="$src/tests/fuzz/annotation/regressions"
options=(-max_len=8192 -timeout=120 -rss_limit_mb=2048 -print_final_stats=1)
n=0
total=0
for t in "${targets[@]}"; do
  n=$((n + 1))
  name=${t%%:*} suffix=${t#*:}
  exe="$work/fuzz_$name"
  harness="$src/tests/fuzz/annotation/LoaderFuzzer.cpp"
  if [ ! -f "$exe" ] || [ "$harness" -nt "$exe" ] || [ "$lib" -nt "$exe" ]; then
    "${cxx[@]}" "${flags[@]}" -fsanitize=fuzzer -DKESTROM_FUZZ_LOADER=$n "$harness" "$lib" \
      $(pkg-config --libs Qt6Core Qt6Gui) -o "$exe"
  fi
  echo "== $name"
  rm -f "$work/$name"-crash-* "$work/$name"-timeout-* "$work/$name"-leak-* "$work/$name"-oom-*
  known=()
  [ -d "$regressions/$name" ] && while IFS= read -r -d '' f; do known+=("$f"); done \
    < <(find "$regressions/$name" -type f -print0 | sort -z)

  # Every input that ever failed, once each.
  if [ ${#known[@]} -gt 0 ] && ! "$exe" "${options[@]}" "${known[@]}" >"$work/$name-regressions.log" 2>&1; then
    tail -n 60 "$work/$name-regressions.log"
    echo "a regression input of $name fails again (inputs in $regressions/$name)"
    exit 1
  fi

  if $search; then
    corpus="$work/search_corpus_$name"
    mkdir -p "$corpus"
    run=(-seed=0 -max_total_time="$seconds")
  else
    corpus="$work/corpus_$name"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    run=(-seed=$gate_seed -runs="$runs" "${same_inputs[@]}")
  fi
  cp "$src/tests/fixtures/annotation/clip$suffix" "$corpus/seed"
  [ ${#known[@]} -eq 0 ] || cp "${known[@]}" "$corpus/"
  if ! "${launch[@]}" "$exe" "${options[@]}" "${run[@]}" -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "fuzzing $name found a failing input, kept in $work as $name-*;"
    echo "put it in $regressions/$name/ with a name that says what it holds"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$name.log" || true
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
  total=$((total + ${units:-0}))
done
echo "== $total inputs run in all"
