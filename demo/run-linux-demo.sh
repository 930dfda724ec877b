#!/usr/bin/env bash
# Builds an application image under <Linux build dir>/demo and starts its Java application through
# the Linux launcher from the image's own jlinked runtime. Called by `./dev demo` after the targets
# quorvel-launcher and qv-java of the Linux build are built.
set -euo pipefail

build=${1:?usage: run-linux-demo.sh <Linux build dir>}
build=$(cd "$build" && pwd)
demo=$build/demo
app=hello

launcher=$build/bin/quorvel-launcher
runtime=$build/fixtures/jre
jar=$build/fixtures/java/demo.jar
for f in "$launcher" "$runtime/lib/libjli.so" "$jar"; do
    [ -e "$f" ] || { echo "run-linux-demo: $f is missing; build quorvel-launcher and qv-java" >&2; exit 1; }
done

# The image, as an /opt package: the launcher under the application's name in bin/, its
# configuration and jar in lib/app/, the private runtime in lib/runtime/.
rm -rf "$demo"
mkdir -p "$demo/bin" "$demo/lib/app"
cp "$launcher" "$demo/bin/$app"
cp "$jar" "$demo/lib/app/demo.jar"
cp -r "$runtime" "$demo/lib/runtime"
cat >"$demo/lib/app/$app.cfg" <<'CFG'
[Application]
app.classpath=$APPDIR/demo.jar
app.mainclass=org.quorvel.demo.Hello

[JavaOptions]
java-options=-Xmx64m
java-options=-Ddemo.greeting=Hello

[ArgOptions]
arguments=--from=cfg
arguments=default argument
CFG

step=0
run() {
    local title=$1
    shift
    step=$((step + 1))
    printf '\n== Linux %d. %s\n$ %s\n' "$step" "$title" "$*"
    "$@"
}

run "the default arguments of the configuration" "$demo/bin/$app"
run "command-line arguments replace them" "$demo/bin/$app" "Grüße" "two words" ""
ln -sfn "$demo/bin/$app" "$build/demo-link"
run "a symbolic link finds the image; quorvel.app-path is the real path" "$build/demo-link" linked
