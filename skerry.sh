#!/usr/bin/env bash
# Set-up, build, test and demo commands of Skerry for Debian 12.
#   ./skerry.sh test   install what is needed, build, run every test (normal,
#                      AddressSanitizer+UBSan, and ThreadSanitizer for the
#                      concurrency tests); exits non-zero on any failure
#   ./skerry.sh demo   install, build and start Skerry with a demo program directory
#   ./skerry.sh build  install and build the normal configuration only
#   ./skerry.sh deps   install the dependencies only
#   ./skerry.sh fuzz [SECONDS]
#                      build the libFuzzer harnesses (clang, build-fuzz/) and run
#                      each for SECONDS (default 60); exits non-zero on any finding
set -euo pipefail

root=$(cd "$(dirname "$0")" && pwd)
jobs=${SKERRY_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian packages the build, the tests and the demo need.
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libdw-dev libblkid-dev libjpeg-dev zlib1g-dev libexpat1-dev
  libxml2-utils
  python3 sharutils coreutils procps man-db
  clang libclang-rt-14-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

deps() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  # Optional extras that later tests use (news server); each script installs its own.
  for extra in "$root"/tests/support/deps-*.sh; do
    [ -x "$extra" ] && "$extra"
  done
  return 0
}

configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
}

build_normal() {
  configure "$root/build" -DSKERRY_WERROR=ON
  cmake --build "$root/build" -j "$jobs"
}

run_tests() {  # run_tests DIR [ctest options...]
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
}

cmd_test() {
  deps
  local failed=0
  echo "== normal build"
  build_normal
  run_tests "$root/build" || failed=1

  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  configure "$root/build-asan" -DSKERRY_SANITIZE=address,undefined -DSKERRY_BUILD_BENCH=OFF
  cmake --build "$root/build-asan" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests "$root/build-asan" || failed=1

  echo "== ThreadSanitizer build (concurrency tests)"
  configure "$root/build-tsan" -DSKERRY_SANITIZE=thread -DSKERRY_BUILD_BENCH=OFF -DSKERRY_BUILD_GUI=OFF
  cmake --build "$root/build-tsan" -j "$jobs" --target concurrency_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_tests "$root/build-tsan" -L concurrency || failed=1

  echo "== fuzzing harnesses (a few seconds each from their seeds)"
  build_fuzz
  run_fuzzers "${SKERRY_FUZZ_SECONDS:-5}" ci || failed=1

  if [ $failed -ne 0 ]; then
    echo "== FAILED"
    return 1
  fi
  echo "== all tests passed"
}

# ---- fuzzing (tests/fuzz/README.md)

build_fuzz() {
  CC=clang CXX=clang++ configure "$root/build-fuzz" -DSKERRY_FUZZ=ON -DSKERRY_BUILD_TESTS=OFF \
    -DSKERRY_BUILD_BENCH=OFF -DSKERRY_BUILD_GUI=OFF
  cmake --build "$root/build-fuzz" -j "$jobs" --target fuzzers
}

run_fuzzers() {  # run_fuzzers SECONDS [ci]: every harness, at most 6 at a time
  local seconds=$1 ci=${2:-} bin="$root/build-fuzz/fuzz" out="$root/build-fuzz/fuzz-runs"
  local parallel=$(( jobs < 6 ? jobs : 6 ))
  mkdir -p "$out"
  local names
  names=$(cat "$bin/fuzzers.txt")
  # shellcheck disable=SC2016
  printf '%s\n' $names | xargs -P "$parallel" -I{} bash -c '
    name=$1 seconds=$2 ci=$3 bin=$4 out=$5 root=$6
    seeds="$root/tests/fuzz/corpus/$name"
    work="$out/corpus/$name"
    mkdir -p "$work" "$out/findings" "$seeds"
    t=$seconds
    # A harness with a fault still being fixed replays its seeds only in the test run.
    if [ -n "$ci" ] && grep -qx "$name" <(sed "s/[[:space:]]*#.*//" "$root/tests/fuzz/pending.txt" 2>/dev/null); then t=0; fi
    opts=(-timeout=60 -rss_limit_mb=3072 -artifact_prefix="$out/findings/$name-")
    if [ "$t" -eq 0 ]; then
      "$bin/fuzz_$name" "${opts[@]}" -runs=0 "$seeds" >"$out/$name.log" 2>&1
    else
      "$bin/fuzz_$name" "${opts[@]}" -max_total_time="$t" "$work" "$seeds" >"$out/$name.log" 2>&1
    fi
    rc=$?
    stats=$(grep -E "^#[0-9]+[[:space:]]+(DONE|INITED)" "$out/$name.log" | tail -1 | sed -E "s/^#([0-9]+)[[:space:]]+[A-Z]+[[:space:]]+cov: ([0-9]+) ft: ([0-9]+) corp: ([^ ]+).*/execs \1 cov \2 ft \3 corpus \4/")
    if [ $rc -eq 0 ]; then
      echo "fuzz_$name: ok, ${t}s, $stats"
    else
      echo "fuzz_$name: FINDING (exit $rc), ${t}s, $stats; log $out/$name.log"
      grep -E "ERROR|runtime error|==fuzz check failed|Test unit written" "$out/$name.log" | head -5 | sed "s/^/  /"
      exit 1
    fi
  ' _ {} "$seconds" "$ci" "$bin" "$out" "$root"
}

cmd_fuzz() {
  local seconds=${1:-60}
  deps
  echo "== fuzzing build"
  build_fuzz
  echo "== fuzzing every harness for ${seconds}s"
  if run_fuzzers "$seconds"; then
    echo "== no findings"
  else
    echo "== FINDINGS (inputs under build-fuzz/fuzz-runs/findings/)"
    return 1
  fi
}

cmd_demo() {
  deps
  build_normal
  local home="$root/build/demo-home"
  mkdir -p "$home"
  if [ -x "$root/tools/skerry-newsd/demo.sh" ]; then
    exec "$root/tools/skerry-newsd/demo.sh" "$root/build" "$home"
  fi
  echo "== starting Skerry with SKERRY_HOME=$home"
  SKERRY_HOME="$home" exec "$root/build/skerry" "$@"
}

case "${1:-}" in
  test) cmd_test ;;
  demo) shift; cmd_demo "$@" ;;
  build) deps; build_normal ;;
  deps) deps ;;
  fuzz) shift; cmd_fuzz "$@" ;;
  *)
    echo "usage: $0 test|demo|build|deps|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
