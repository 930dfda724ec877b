# Sourced by the Linux benchmark scripts, which define row().

# startup_image IMAGE LAUNCHER BENCH_OUT RUNTIME: the image the start-up driver times, as the
# launcher expects it: bin/<name>, lib/app/<name>.cfg, lib/runtime. The launcher stands twice,
# once for each configuration (the driver writes them); the floor (BENCH_OUT/floor) beside it.
startup_image() {
    local image=$1 launcher=$2 out=$3 runtime=$4
    rm -rf "$image"
    mkdir -p "$image/bin" "$image/lib/app"
    cp "$launcher" "$image/bin/hello"
    cp "$launcher" "$image/bin/hello-xshare-off"
    cp "$out/floor" "$image/bin/floor"
    cp "$out/hello.jar" "$image/lib/app/"
    cp -a "$runtime" "$image/lib/runtime"
}

# floor_needs_row TITLE LAUNCHER FLOOR READELF: the row that checks that the floor needs the
# launcher's shared libraries, as READELF reads them.
floor_needs_row() {
    local title=$1 launcher=$2 floor=$3 readelf=$4 launcher_needs floor_needs same=FAIL
    launcher_needs=$(startup_needed "$readelf" "$launcher")
    floor_needs=$(startup_needed "$readelf" "$floor")
    [ "$launcher_needs" = "$floor_needs" ] && same=PASS
    row "$title: floor needs the launcher's shared libraries" \
        "launcher: $launcher_needs; floor: $floor_needs" "same set" "$same"
}
startup_needed() {
    "$1" -d "$2" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $5); print $5 }' | sort | paste -sd' ' -
}
