#!/usr/bin/env bash
# The arm64 rows of the benchmark table: the arm64 launcher's start-up with Debian's arm64 runtime
# against the floor and the runtime's java, all under qemu-user in the arm64 root. Emulation
# measures qemu more than the programs, so the times are reported, not judged; that the three
# start the same JVM with the same arguments is still checked. Prints "ROW" lines on stdout,
# progress on stderr; run-bench.sh puts them into its table.
# usage: bash bench/run-arm64-bench.sh <arm64 build dir> <arm64 root>
# BENCH_ARM64_ROUNDS sets the timed rounds (default 10, after one warm-up round; each round starts
# six JVMs, about a second each).
set -euo pipefail

build=$(cd "${1:?usage: run-arm64-bench.sh <arm64 build dir> <arm64 root>}" && pwd)
root=${2:?usage: run-arm64-bench.sh <arm64 build dir> <arm64 root>}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${BENCH_ARM64_ROUNDS:-10}
out=$build/bench
launcher=$build/bin/quorvel-launcher
runtime=$build/fixtures/jre

row() { printf 'ROW\t%s\t%s\t%s\t%s\n' "$@"; }

for f in "$launcher" "$out/floor" "$out/linux-startup-driver" "$out/hello.jar" \
    "$runtime/lib/libjli.so"; do
    [ -f "$f" ] || { row "Linux arm64 start-up" "$f is missing; build the arm64 tree" built FAIL; exit 0; }
done

# shellcheck source=support/linux-startup-image.sh
. "$top/bench/support/linux-startup-image.sh"
floor_needs_row "Linux arm64 start-up" "$launcher" "$out/floor" \
    "$build/cross-tools/aarch64-linux-gnu-readelf"
image=$out/image
startup_image "$image" "$launcher" "$out" "$runtime"

echo "run-arm64-bench: start-up under qemu-user, $rounds rounds" >&2
code=0
"$top/cmake/arm64-run" --proc "$root" "$top" "$build" /tmp -- "$out/linux-startup-driver" \
    "$image" "$rounds" 1 >"$out/startup-rows" || code=$?
# The driver's rows, named for arm64; only the check of its JVM and arguments keeps a verdict.
awk -F'\t' -v OFS='\t' '
    $1 != "ROW" { print > "/dev/stderr"; next }
    {
        sub(/^Linux JVM/, "Linux arm64 under qemu-user: JVM", $2)
        if ($2 !~ /the same JVM and arguments$/) { $4 = "reported (emulated)"; $5 = "-" }
        print
    }' "$out/startup-rows"
[ "$code" = 0 ] || row "Linux arm64 start-up" "stopped with exit code $code (see above)" - FAIL
