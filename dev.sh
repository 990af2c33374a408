#!/usr/bin/env bash
# One entry point for a fresh Debian machine: installs what is missing,
# configures, builds, then runs what was asked.
#   ./dev.sh run [oru options]   build and start the app
#   ./dev.sh test                build and run every test
#   ./dev.sh sanitize            the same tests built with ASan and UBSan (build-asan/)
#   ./dev.sh fuzz [SECONDS]      build the fuzzers with clang (build-fuzz/) and run
#                                each on the kept corpus (25 s each unless told)
#   ./dev.sh bench               build and run the benchmarks, then the table beside the anchor
#   ./dev.sh bench table [OPTS]  only the table (perf_table --help)
#   ./dev.sh build               only build
set -euo pipefail
cd "$(dirname "$0")"

what=${1:-run}
[ $# -gt 0 ] && shift

scripts/install-deps.sh

# configure_and_build DIR [cmake options] [-- build options]
configure_and_build() {
  local dir=$1
  shift
  local configure=() build=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  build=("$@")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
  cmake --build "$dir" "${build[@]}"
}

# What the sanitizers do on a fault: stop at once with a trace. Leaks inside
# third-party libraries are suppressed one by one in tests/sanitize/.
sanitizer_env() {
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0"
  # A window's frame buffer without GL: Mesa's software GL leaks inside
  # modules it unloads again, where no suppression can name them.
  export SDL_FRAMEBUFFER_ACCELERATION=0
}

build_dir=${ORU_BUILD_DIR:-build}

case "$what" in
  run)
    configure_and_build "$build_dir" -DORU_WERROR=ON
    exec "$build_dir/bin/oru" "$@" ;;
  test)
    configure_and_build "$build_dir" -DORU_WERROR=ON
    ctest --test-dir "$build_dir" --output-on-failure -j 4 ;;
  sanitize)
    dir=${ORU_SANITIZE_BUILD_DIR:-build-asan}
    configure_and_build "$dir" -DORU_WERROR=ON -DORU_SANITIZE=ON -DORU_BUILD_BENCH=OFF
    sanitizer_env
    ctest --test-dir "$dir" --output-on-failure -j 4 ;;
  fuzz)
    seconds=${1:-25}
    dir=${ORU_FUZZ_BUILD_DIR:-build-fuzz}
    CC=clang CXX=clang++ configure_and_build "$dir" -DORU_FUZZ=ON -- --target oru_fuzzers
    sanitizer_env
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    failed=()
    for corpus in tests/fuzz/corpus/*/; do
      name=$(basename "$corpus")
      # The runs grow a copy: the kept corpus and the regressions stay as
      # they are in the repository.
      work="$scratch/$name"
      mkdir -p "$work/corpus" "$work/artifacts"
      cp "$corpus"* "$work/corpus/"
      [ -d "tests/fuzz/regressions/$name" ] && cp "tests/fuzz/regressions/$name"/* "$work/corpus/" 2>/dev/null || true
      echo "== fuzz_$name for ${seconds}s"
      if ! "$dir/bin/fuzz_$name" "$work/corpus" -max_total_time="$seconds" -timeout=20 \
          -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
          >"$work/log" 2>&1; then
        failed+=("$name")
        tail -n 60 "$work/log"
        mkdir -p "$dir/artifacts/$name"
        cp "$work/artifacts/"* "$dir/artifacts/$name/" 2>/dev/null || true
        echo "fuzz_$name failed; its input is in $dir/artifacts/$name/ (keep it in tests/fuzz/regressions/$name/)" >&2
      else
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/log" || true
      fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "fuzzers that failed: ${failed[*]}" >&2
      exit 1
    fi ;;
  bench)
    configure_and_build "$build_dir" -DORU_WERROR=ON
    if [ "${1:-}" = table ]; then
      shift
      "$build_dir"/bin/perf_table "$@"
    else
      for b in "$build_dir"/bin/*_bench; do "$b" "$@"; done
      "$build_dir"/bin/perf_table
    fi ;;
  build)
    configure_and_build "$build_dir" -DORU_WERROR=ON ;;
  *) echo "usage: ./dev.sh run|test|sanitize|fuzz|bench|build" >&2; exit 2 ;;
esac
