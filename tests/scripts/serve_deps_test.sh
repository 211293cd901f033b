#!/usr/bin/env bash
# What scripts/serve installs and builds: the packages of
# `scripts/install-deps --serve` hold none of those that only the tests use,
# the full list holds each of them, and the build that scripts/serve
# configures (its own cmake line) needs neither GoogleTest nor Google
# Benchmark.
#   serve_deps_test.sh REPOSITORY
set -euo pipefail
repo=$1
# shellcheck source=../support/scratch.sh
. "$repo/tests/support/scratch.sh" "serve dependencies"

serve_list="$(ORVEL_DEPS_LIST=1 "$repo/scripts/install-deps" --serve)"
full_list="$(ORVEL_DEPS_LIST=1 "$repo/scripts/install-deps")"
grep -qx 'g++' <<< "$serve_list" || fail "the serve list has no compiler: $serve_list"
# Packages that serving never uses: the browser, the proxies, clang and the
# test and benchmark libraries.
for p in chromium nginx nginx-light varnish clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev; do
  ! grep -qx -- "$p" <<< "$serve_list" || fail "scripts/serve would install $p"
  grep -qx -- "$p" <<< "$full_list" || [[ "$p" = chromium ]] || fail "the test list lacks $p"
done
grep -q 'install-deps" --serve$' "$repo/scripts/serve" || fail "scripts/serve does not ask for the serve list"

# The configure line of scripts/serve, run with the test libraries
# unavailable to it, into a scratch build directory.
line="$(grep -o 'cmake --preset default -B build/serve[^&]*' "$repo/scripts/serve")"
[[ -n "$line" ]] || fail "no configure line in scripts/serve"
read -r -a words <<< "${line/build\/serve/$scratch/build}"
(cd "$repo" && "${words[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  > "$scratch/configure.out" 2>&1) || fail "the serve build needs a test library: $(tail -n 5 "$scratch/configure.out")"
echo "serve dependencies: $(wc -l <<< "$serve_list") packages, none of the tests' own"
