#!/usr/bin/env bash
# One entry point for a fresh Debian machine: installs what is missing,
# configures, builds, then runs what was asked.
#   ./dev.sh run [oru options]   build and start the app
#   ./dev.sh test                build and run every test
#   ./dev.sh bench               build and run the benchmarks
#   ./dev.sh build               only build
set -euo pipefail
cd "$(dirname "$0")"

what=${1:-run}
[ $# -gt 0 ] && shift

scripts/install-deps.sh

build_dir=${ORU_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORU_WERROR=ON >/dev/null
cmake --build "$build_dir"

case "$what" in
  run)   exec "$build_dir/bin/oru" "$@" ;;
  test)  ctest --test-dir "$build_dir" --output-on-failure -j 4 ;;
  bench) for b in "$build_dir"/bin/*_bench; do "$b" "$@"; done ;;
  build) ;;
  *) echo "usage: ./dev.sh run|test|bench|build" >&2; exit 2 ;;
esac
