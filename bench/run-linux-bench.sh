#!/usr/bin/env bash
# The Linux rows of the benchmark table: the launcher with a real JVM. Prints "ROW" lines on
# stdout, progress on stderr; run-bench.sh puts them into its table.
# usage: bash bench/run-linux-bench.sh <native build dir>
set -euo pipefail

build=$(cd "${1:?usage: run-linux-bench.sh <native build dir>}" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${BENCH_ROUNDS:-200}
out=$build/bench
launcher=$build/bin/quorvel-launcher
runtime=$build/fixtures/jre

row() { printf 'ROW\t%s\t%s\t%s\t%s\n' "$@"; }
# A program that stops early has printed the reason on stderr; its missing rows count as failed.
run_rows() {
    local name=$1 code=0
    shift
    "$@" || code=$?
    [ "$code" = 0 ] || row "$name" "stopped with exit code $code (see above)" - FAIL
}

compiler_runtime=$out/compiler-jre
for f in "$out/floor" "$out/linux-startup-driver" "$out/cfg-bench" "$out/hello.jar" \
    "$runtime/lib/libjli.so" "$runtime/lib/server/classes.jsa" "$out/linux-archive-driver" \
    "$out/compile.jar" "$compiler_runtime/lib/server/classes.jsa" "$out/linux-forward-driver" \
    "$build/fixtures/java/activation-probe.jar" "$build/java/quorvel-launcher-api.jar"; do
    [ -f "$f" ] || { echo "run-linux-bench: $f is missing; build all targets first" >&2; exit 1; }
done

# shellcheck source=support/linux-startup-image.sh
. "$top/bench/support/linux-startup-image.sh"

if [ ! -x "$launcher" ]; then
    row "Linux JVM start-up" "no launcher at $launcher" "built" FAIL
    exit 0
fi

image=$out/image
startup_image "$image" "$launcher" "$out" "$runtime"
floor_needs_row "Linux JVM start-up" "$launcher" "$out/floor" readelf

echo "run-linux-bench: start-up with a real JVM, $rounds rounds" >&2
run_rows "Linux JVM start-up" "$out/linux-startup-driver" "$image" "$rounds"

# The class-data archive's image: the launcher once for each configuration, the application's jar
# once more for the archive made by hand, which a change of the first must leave current.
archive_image=$out/archive-image
archive_work=$out/archive-work
rm -rf "$archive_image" "$archive_work"
mkdir -p "$archive_image/bin" "$archive_image/lib/app/hand" "$archive_work"
for name in compile compile-check compile-hand; do
    cp "$launcher" "$archive_image/bin/$name"
done
cp "$out/compile.jar" "$archive_image/lib/app/"
cp "$out/compile.jar" "$archive_image/lib/app/hand/"
cp -a "$compiler_runtime" "$archive_image/lib/runtime"
cp "$top/bench/compile/input/Greeting.java" "$archive_work/"
archive_rounds=${BENCH_ARCHIVE_ROUNDS:-30}
echo "run-linux-bench: the class-data archive, $archive_rounds rounds" >&2
run_rows "Linux class-data archive" "$out/linux-archive-driver" "$archive_image" "$archive_work" \
    "$archive_rounds"

# A second start of a single-instance application: the instance is the activation probe.
forward_image=$out/forward-image
rm -rf "$forward_image"
mkdir -p "$forward_image/bin" "$forward_image/lib/app"
cp "$launcher" "$forward_image/bin/hello"
cp "$build/fixtures/java/activation-probe.jar" "$build/java/quorvel-launcher-api.jar" \
    "$forward_image/lib/app/"
ln -s "$runtime" "$forward_image/lib/runtime"
echo "run-linux-bench: forwarding starts, $rounds rounds" >&2
run_rows "Linux single instance" "$out/linux-forward-driver" "$forward_image" "$rounds"

echo "run-linux-bench: large configurations" >&2
mkdir -p "$out/cfg-work"
run_rows "Linux config" "$out/cfg-bench" "$out/cfg-work"
