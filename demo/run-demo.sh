#!/usr/bin/env bash
# Builds an application image under <build dir>/demo with the real Windows runtime and starts the
# demo's Java application (the Linux part's) through the Windows launcher under Wine, on both
# roads. Called by `./dev demo` after the targets quorvel-launcher and qv-real-runtime-fixtures
# are built (the build configured with QV_WINDOWS_JDK).
set -euo pipefail

build=${1:?usage: run-demo.sh <build dir>}
build=$(cd "$build" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_run=$top/cmake/wine-run
demo=$build/demo
app=HelloApp

launcher=$build/bin/quorvel-launcher.exe
runtime=$build/fixtures/windows-jdk
jar=$build/fixtures/java/demo.jar
for f in "$launcher" "$runtime/bin/jli.dll" "$jar"; do
    [ -e "$f" ] || { echo "run-demo: $f is missing; build quorvel-launcher and qv-real-runtime-fixtures (configured with QV_WINDOWS_JDK)" >&2; exit 1; }
done

# Wine maps the Unix root to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The image: the launcher under the application's name, its configuration and jar in app\, the
# private runtime in runtime\ (hard links to the build's copy of the pinned runtime).
rm -rf "$demo"
mkdir -p "$demo/app"
cp "$launcher" "$demo/$app.exe"
cp "$jar" "$demo/app/demo.jar"
cp -al "$runtime" "$demo/runtime" 2>/dev/null || cp -r "$runtime" "$demo/runtime"
# stdout.encoding: the application writes UTF-8 into the demo's pipe instead of the ANSI code page.
cat >"$demo/app/$app.cfg" <<'CFG'
[Application]
app.classpath=$APPDIR\demo.jar
app.mainclass=org.quorvel.demo.Hello

[JavaOptions]
java-options=-Xmx64m
java-options=-Ddemo.greeting=Hello
java-options=-Dstdout.encoding=UTF-8

[ArgOptions]
arguments=--from=cfg
arguments=default argument
CFG

app_dir_win=$(winpath "$demo/app")
out=$demo/stdout.txt
log=$demo/stderr.txt
exe=$app.exe
step=0

# The warnings JDK 25 prints at every start under Wine 8, which lacks two processor-group calls.
wine_gaps='^OpenJDK 64-Bit Server VM warning: Attempt to (get process group affinity|query job object information) failed'

# run <title> <explanation> [VAR=value...] -- [launcher argument...]
run() {
    local title=$1 explain=$2
    shift 2
    local env=()
    while [ "$1" != "--" ]; do env+=("$1"); shift; done
    shift
    step=$((step + 1))
    printf '\n== Windows %d. %s\n%s\n$ %s' "$step" "$title" "$explain" "$exe"
    local arg
    for arg in "$@"; do
        case "$arg" in *' '* | '') printf " '%s'" "$arg" ;; *) printf ' %s' "$arg" ;; esac
    done
    printf '\n'
    local code=0
    env "${env[@]}" "$wine_run" "$demo/$exe" "$@" >"$out" 2>"$log" || code=$?
    tr -d '\r' <"$out" | sed 's/^/  app>    /'
    if printf '%s\n' "${env[@]}" | grep -qx 'QUORVEL_DEBUG=true'; then
        # Of the full trace, only the lines that tell the road.
        tr -d '\r' <"$log" | grep -a -o -E 'CreateProcess\[.*\]\(.*\) succeeded; PID=[0-9]+|SetDllDirectory to: .*|Process with PID=[0-9]+ terminated\. Exit code=[0-9]+' \
            | sed 's/^/  trace>  /' || true
    else
        tr -d '\r' <"$log" | grep -a -v -E "$wine_gaps" | sed 's/^/  stderr> /' || true
    fi
    printf '  exit code %s\n' "$code"
}

echo "Windows application image in $demo:"
echo "  $app.exe (the launcher), app/$app.cfg, app/demo.jar, runtime/ ($(sed -n 's/^JAVA_VERSION=//p' "$runtime/release" | tr -d '"'), the pinned Windows runtime)"
echo "app>    lines: what the Java application printed."
echo "trace>  lines: picked from the launcher's QUORVEL_DEBUG=true trace on standard error."

# Wine puts WINEPATH in front of the PATH that Windows programs see.
run "In-process road, the default arguments" \
    "PATH lists the application folder, so the JVM starts inside the launcher's own process." \
    "WINEPATH=$app_dir_win" QUORVEL_DEBUG=true --

run "In-process road, command-line arguments" \
    "Arguments on the command line replace the configured ones, untouched: a blank, an empty one,
letters of the ANSI code page." \
    "WINEPATH=$app_dir_win" -- "Grüße" "two words" ""

run "Restart road" \
    "PATH lacks the application folder: the launcher appends it and runs one copy of itself as a
child inside a job object, which starts the JVM in-process." \
    QUORVEL_DEBUG=true -- "Hello World" --count=2

run "Restart road, the application exits with code 42" \
    "System.exit(42) ends the child; the launcher exits with the same code." \
    -- --exit=42

cp "$demo/$app.exe" "$demo/NoConfig.exe"
exe=NoConfig.exe
run "A launcher without its configuration" \
    "Copied as NoConfig.exe it reads app/NoConfig.cfg, which does not exist: one line on standard
error, exit code 1." \
    "WINEPATH=$app_dir_win" --
rm -f "$out" "$log"
