#!/usr/bin/env bash
# Builds a sample application image under <build dir>/demo and launches it under Wine on both
# roads. Called by `./dev demo` after the targets quorvel-launcher and qv-fixtures are built.
set -euo pipefail

build=${1:?usage: run-demo.sh <build dir>}
build=$(cd "$build" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_run=$top/cmake/wine-run
demo=$build/demo
app=HelloApp

launcher=$build/bin/quorvel-launcher.exe
runtime=$build/fixtures/runtime
[ -f "$launcher" ] || { echo "run-demo: $launcher is missing; build target quorvel-launcher" >&2; exit 1; }
[ -f "$runtime/bin/jli.dll" ] || { echo "run-demo: $runtime is missing; build target qv-fixtures" >&2; exit 1; }

# Wine maps the Unix root to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The image: the launcher under the application's name, its configuration and jars in app\, the
# private runtime in runtime\ (here the substitute runtime that only prints what it receives).
rm -rf "$demo"
mkdir -p "$demo/app/lib"
cp "$launcher" "$demo/$app.exe"
cp -r "$runtime" "$demo/runtime"
: >"$demo/app/hello.jar"
: >"$demo/app/lib/greetings.jar"
cat >"$demo/app/$app.cfg" <<'CFG'
[Application]
app.classpath=$APPDIR\hello.jar
app.classpath=$APPDIR\lib\greetings.jar
app.mainclass=org.example.hello.Main

[JavaOptions]
java-options=-Xmx64m
java-options=-Dhello.home=$APPDIR

[ArgOptions]
arguments=--greeting=Hello
arguments=--from=cfg
CFG

app_dir_win=$(winpath "$demo/app")
out=$demo/stdout.txt
log=$demo/stderr.txt
exe=$app.exe
step=0

# run <title> <explanation> [VAR=value...] -- [launcher argument...]
run() {
    local title=$1 explain=$2
    shift 2
    local env=()
    while [ "$1" != "--" ]; do env+=("$1"); shift; done
    shift
    step=$((step + 1))
    printf '\n== %d. %s\n%s\n$ %s' "$step" "$title" "$explain" "$exe"
    local arg
    for arg in "$@"; do
        case "$arg" in *' '*) printf " '%s'" "$arg" ;; *) printf ' %s' "$arg" ;; esac
    done
    printf '\n'
    local code=0
    env "${env[@]}" QV_FAKE_JLI_PRINT=1 "$wine_run" "$demo/$exe" "$@" >"$out" 2>"$log" || code=$?
    tr -d '\r' <"$out" | sed 's/^/  runtime> /'
    if printf '%s\n' "${env[@]}" | grep -qx 'QUORVEL_DEBUG=true'; then
        # Of the full trace, only the lines that tell the road.
        tr -d '\r' <"$log" | grep -a -o -E 'CreateProcess\[.*\]\(.*\) succeeded; PID=[0-9]+|SetDllDirectory to: .*|Process with PID=[0-9]+ terminated\. Exit code=[0-9]+' \
            | sed 's/^/  trace>   /' || true
    else
        tr -d '\r' <"$log" | sed 's/^/  stderr>  /'
    fi
    printf '  exit code %s\n' "$code"
}

echo "Sample application image in $demo:"
echo "  $app.exe (the launcher), app/$app.cfg, app/*.jar, runtime/bin/jli.dll (substitute runtime)"
echo "runtime> lines: the JVM arguments the substitute JLI_Launch was handed."
echo "trace>   lines: picked from the launcher's QUORVEL_DEBUG=true trace on standard error."

# Wine puts WINEPATH in front of the PATH that Windows programs see.
run "In-process road, default arguments" \
    "PATH lists the application folder, so the JVM starts inside the launcher's own process." \
    "WINEPATH=$app_dir_win" QUORVEL_DEBUG=true --

run "In-process road, command-line arguments" \
    "Arguments on the command line replace the configured ones; one of them holds a space." \
    "WINEPATH=$app_dir_win" QUORVEL_DEBUG=true -- "Hello World" --count=2

run "Restart road" \
    "PATH lacks the application folder: the launcher appends it and runs one copy of itself as a
child inside a job object. The child finds the folder in PATH and starts the JVM in-process;
both write their traces to the same standard error." \
    QUORVEL_DEBUG=true -- "Hello World" --count=2

run "Restart road, the application exits with code 42" \
    "The runtime ends the child with exit code 42; the launcher exits with the same code." \
    QV_FAKE_JLI_EXIT=42 QUORVEL_DEBUG=true -- --fail

cp "$demo/$app.exe" "$demo/NoConfig.exe"
exe=NoConfig.exe
run "A launcher without its configuration" \
    "Copied as NoConfig.exe it reads app/NoConfig.cfg, which does not exist: one line on standard
error, exit code 1." \
    "WINEPATH=$app_dir_win" --
rm -f "$out" "$log"
