#!/usr/bin/env bash
# Runs the benchmarks of a built tree and prints one table; exits with 1 when a target is missed.
# usage: bash bench/run-bench.sh <build dir>   (./dev bench builds first and keeps Wine warm)
# BENCH_ROUNDS sets the number of timed start-up rounds (default 100, after 5 warm-up rounds),
# BENCH_JVM_ROUNDS those with the real Windows runtime (default 30, after 3 warm-up rounds).
# The Linux rows come from the native build in <build dir>/linux (LINUX_BUILD_DIR elsewhere), the
# arm64 ones from <build dir>/linux-arm64 (ARM64_BUILD_DIR) run in the root BENCH_ARM64_ROOT.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: run-bench.sh <build dir>}" && pwd)
rounds=${BENCH_ROUNDS:-100}
jvm_rounds=${BENCH_JVM_ROUNDS:-30}
linux_build=${LINUX_BUILD_DIR:-$build/linux}
out=$build/bench
launcher=$build/bin/quorvel-launcher.exe
runtime=$build/fixtures/runtime/bin

for f in "$launcher" "$out/floor.exe" "$out/startup-driver.exe" "$out/cfg-bench.exe" \
    "$runtime/jli.dll" "$runtime/qvjlidep.dll"; do
    [ -f "$f" ] || { echo "run-bench: $f is missing; build all targets first" >&2; exit 1; }
done

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
imports() {
    x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ { print toupper($3) }' | sort | paste -sd' ' -
}
row() { printf 'ROW\t%s\t%s\t%s\t%s\n' "$@" >>"$rows"; }
# A program that stops early has printed the reason on stderr; its missing rows count as failed.
run_windows() {
    local name=$1 code=0
    shift
    "$top/cmake/wine-run" "$@" >>"$rows" || code=$?
    [ "$code" = 0 ] || row "$name" "stopped with exit code $code (see above)" - FAIL
}

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT

# An application image: the launcher under the application's name, its configuration, the
# substitute runtime (whose JLI_Launch returns 0 at once) and the floor program beside it.
image=$out/image
rm -rf "$image"
mkdir -p "$image/app" "$image/runtime/bin"
cp "$launcher" "$image/bench-app.exe"
cp "$out/floor.exe" "$image/floor.exe"
cp "$runtime/jli.dll" "$runtime/qvjlidep.dll" "$image/runtime/bin/"
cat >"$image/app/bench-app.cfg" <<'EOF'
[Application]
app.classpath=$APPDIR\bench-app.jar
app.mainclass=org.quorvel.bench.Hello
[JavaOptions]
java-options=-Xmx64m
EOF

launcher_imports=$(imports "$launcher")
floor_imports=$(imports "$out/floor.exe")
same=FAIL
[ "$launcher_imports" = "$floor_imports" ] && same=PASS
row "start-up: floor imports the launcher's DLLs" \
    "launcher: $launcher_imports; floor: $floor_imports" "same set" "$same"

echo "run-bench: start-up, $rounds rounds" >&2
run_windows "start-up" "$out/startup-driver.exe" "$(windows_path "$image")" bench-app.exe floor.exe \
    "$rounds"
# The same image with the real Windows runtime (hard links to the build's copy) and the
# application the floor names, against the runtime's own java.exe too.
jvm_runtime=$build/fixtures/windows-jdk
if [ -f "$jvm_runtime/bin/java.exe" ] && [ -f "$out/hello.jar" ]; then
    jvm_image=$out/jvm-image
    rm -rf "$jvm_image"
    mkdir -p "$jvm_image/app"
    cp "$launcher" "$jvm_image/bench-app.exe"
    cp "$out/floor.exe" "$jvm_image/floor.exe"
    cp "$out/hello.jar" "$jvm_image/app/bench-app.jar"
    cp "$image/app/bench-app.cfg" "$jvm_image/app/"
    cp -al "$jvm_runtime" "$jvm_image/runtime" 2>/dev/null || cp -r "$jvm_runtime" "$jvm_image/runtime"
    echo "run-bench: start-up with the real Windows runtime, $jvm_rounds rounds" >&2
    run_windows "start-up, real runtime" "$out/startup-driver.exe" "$(windows_path "$jvm_image")" \
        bench-app.exe floor.exe "$jvm_rounds" 3 --jvm
else
    row "start-up, real runtime" "no Windows runtime in $build (configure with QV_WINDOWS_JDK)" - FAIL
fi
echo "run-bench: large configurations" >&2
mkdir -p "$out/cfg-work"
run_windows "config" "$out/cfg-bench.exe" "$(windows_path "$out/cfg-work")"

# Every application image holds a copy of the launcher: each variant, stripped, at most 256 KB,
# and importing nothing but Windows' own DLLs (the C++ and thread libraries are linked in).
size_target=262144
system_dlls=" ADVAPI32.DLL COMCTL32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL OLE32.DLL SHELL32.DLL USER32.DLL "
size_row() {
    local name=$1 exe=$2 stripped=$out/$(basename "${2%.exe}").stripped.exe size dlls verdict=PASS dll
    x86_64-w64-mingw32-strip -o "$stripped" "$exe"
    size=$(stat -c %s "$stripped")
    dlls=$(imports "$stripped")
    for dll in $dlls; do
        [[ "$system_dlls" == *" $dll "* ]] || verdict=FAIL
    done
    [ "$size" -le "$size_target" ] || verdict=FAIL
    row "size: $name, stripped" "$size bytes ($((size / 1024)) KB); imports $dlls" \
        "<= $size_target bytes, system DLLs only" "$verdict"
}
size_row "console launcher" "$launcher"
windowless=$build/bin/quorvel-launcherw.exe
[ ! -f "$windowless" ] || size_row "windowless launcher" "$windowless"
# The Linux launcher beside them, when its build is at hand (./dev bench makes it): no larger
# than the console launcher, and the newest glibc symbol version it needs.
linux_launcher=${BENCH_LINUX_LAUNCHER:-$build/linux/bin/quorvel-launcher}
if [ -f "$linux_launcher" ]; then
    strip -o "$out/quorvel-launcher.linux.stripped" "$linux_launcher"
    size=$(stat -c %s "$out/quorvel-launcher.linux.stripped")
    console=$(stat -c %s "$out/quorvel-launcher.stripped.exe")
    glibc=$(objdump -T "$linux_launcher" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -uV | tail -1)
    verdict=PASS
    [ "$size" -le "$console" ] || verdict=FAIL
    row "size: Linux launcher, stripped" "$size bytes ($((size / 1024)) KB); needs $glibc" \
        "<= the console launcher's $console bytes" "$verdict"
fi
# The arm64 launcher, when its build is at hand (./dev bench makes it): at most 10 % larger than
# the x86-64 one. Its own binutils strip it, in its build tree, which they see.
arm64_build=${ARM64_BUILD_DIR:-$build/linux-arm64}
arm64_tools=$arm64_build/cross-tools/aarch64-linux-gnu
if [ -f "$arm64_build/bin/quorvel-launcher" ] && [ -f "$out/quorvel-launcher.linux.stripped" ]; then
    stripped=$arm64_build/bench/quorvel-launcher.stripped
    mkdir -p "$arm64_build/bench"
    "$arm64_tools-strip" -o "$stripped" "$arm64_build/bin/quorvel-launcher"
    size=$(stat -c %s "$stripped")
    x86=$(stat -c %s "$out/quorvel-launcher.linux.stripped")
    limit=$((x86 + x86 / 10))
    glibc=$("$arm64_tools-objdump" -T "$stripped" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -uV | tail -1)
    verdict=PASS
    [ "$size" -le "$limit" ] || verdict=FAIL
    row "size: Linux arm64 launcher, stripped" "$size bytes ($((size / 1024)) KB); needs $glibc" \
        "<= the x86-64 one's $x86 bytes + 10 % ($limit)" "$verdict"
fi

# Branding on Linux, where packagers brand: the launcher given the tests' icon with a 256-pixel
# image.
brand_bench=$linux_build/bench/brand-bench
if [ -f "$brand_bench" ]; then
    echo "run-bench: branding" >&2
    mkdir -p "$out/brand-work"
    "$brand_bench" "$launcher" "$top/test/fixtures/brand/sample.ico" \
        "$linux_build/bin/quorvel-brand" "$out/brand-work" 50 >>"$rows" ||
        row "branding" "stopped with exit code $? (see above)" - FAIL
else
    row "branding" "$brand_bench is missing; build the Linux tree" - FAIL
fi

echo "run-bench: Linux, with a real JVM" >&2
bash "$top/bench/run-linux-bench.sh" "$linux_build" >>"$rows" ||
    row "Linux rows" "stopped with exit code $? (see above)" - FAIL
# The arm64 start-up under qemu-user, when its build and root are at hand (./dev bench makes both).
if [ -n "${BENCH_ARM64_ROOT:-}" ]; then
    echo "run-bench: Linux arm64, under qemu-user" >&2
    bash "$top/bench/run-arm64-bench.sh" "$arm64_build" "$BENCH_ARM64_ROOT" >>"$rows" ||
        row "Linux arm64 rows" "stopped with exit code $? (see above)" - FAIL
fi

# One table, columns padded; other output of the programs goes to stderr.
awk -F'\t' '
    { sub(/\r$/, "") }
    $1 != "ROW" { print > "/dev/stderr"; next }
    {
        n++
        for (i = 2; i <= 5; i++) {
            cell[n, i] = $i
            if (length($i) > width[i]) width[i] = length($i)
        }
        if ($5 == "FAIL") failed = 1
    }
    function line(a, b, c, d) {
        printf "| %-*s | %-*s | %-*s | %-*s |\n", width[2], a, width[3], b, width[4], c, width[5], d
    }
    function dashes(w) { s = ""; for (k = 0; k < w; k++) s = s "-"; return s }
    END {
        split("Benchmark Figure Target Verdict", head, " ")
        for (i = 2; i <= 5; i++) if (length(head[i - 1]) > width[i]) width[i] = length(head[i - 1])
        line(head[1], head[2], head[3], head[4])
        line(dashes(width[2]), dashes(width[3]), dashes(width[4]), dashes(width[5]))
        for (r = 1; r <= n; r++) line(cell[r, 2], cell[r, 3], cell[r, 4], cell[r, 5])
        exit failed
    }' "$rows"
