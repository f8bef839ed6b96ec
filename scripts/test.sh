#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the C++ suites under
# ctest and the Python suite under pytest against the installed module.
# RAZAVA_SANITIZE=1 builds and runs the C++ suites under ASan and UBSan instead.
# Every run also builds the engine, link and library suites with RAZAVA_CHECK_KEPT
# and runs them.
# CLANG=1 also builds the project with clang (the C++ suites, the benchmarks
# and the module, warnings as errors) and runs the C++ suites it built.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg -s libgtest-dev >/dev/null 2>&1; then
  as_root apt-get update -qq
  as_root apt-get install -y -qq libgtest-dev g++ >/dev/null
fi
# The drawing tests render every SVG drawing to a picture with rsvg-convert.
if ! command -v rsvg-convert >/dev/null 2>&1; then
  as_root apt-get update -qq
  as_root apt-get install -y -qq librsvg2-bin >/dev/null
fi
if [ "${CLANG:-0}" = 1 ] && ! command -v clang++ >/dev/null 2>&1; then
  as_root apt-get update -qq
  as_root apt-get install -y -qq clang >/dev/null
fi
# Dask runs the cluster example of docs/sweeps.md on a cluster of worker
# processes of this machine.
python3 -m pip install -q --disable-pip-version-check pytest "scikit-build-core>=0.10" cmake ninja \
  "dask[distributed]"

# CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the parallel jobs of the build and of ctest.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ "${RAZAVA_SANITIZE:-0}" = 1 ]; then
  build=build/asan
  # The parser's depth limit is sized for the frames of an optimised build;
  # an unoptimised one with AddressSanitizer's red zones takes several times
  # the stack per level, and the deepest expressions the tests parse need
  # more than the usual 8 MB.
  ulimit -s 65536
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRAZAVA_SANITIZE=ON -DRAZAVA_TESTS=ON
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
  exit 0
fi

build=build/test
cmake -S . -B "$build" -G Ninja -DRAZAVA_TESTS=ON -DRAZAVA_BENCH=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The checking build: the engine suites (golden reports included) once
# more, the simulator recomputing every value it keeps after every event;
# with them the link and library suites, the linker folding again every
# `let` whose value the parser carried.
build=build/check
cmake -S . -B "$build" -G Ninja -DRAZAVA_TESTS=ON -DRAZAVA_CHECK_KEPT=ON
cmake --build "$build" -j "$jobs" --target test_engine test_link test_lib
for suite in test_engine test_link test_lib; do "$build/$suite" --gtest_brief=1; done

if [ "${CLANG:-0}" = 1 ]; then
  build=build/clang
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DRAZAVA_TESTS=ON -DRAZAVA_BENCH=ON \
    -DRAZAVA_PYTHON=ON -DPython_EXECUTABLE="$(command -v python3)" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
fi

# The module is tested as users get it: built and installed by pip.
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
cd tests/python && python3 -m pytest -q
