# Builds the program in Release and lays out demo/: a copy of it beside
# made-up locomotives, three switchable ones and one whose ".QKTS" file is
# missing, so that it is not listed. Sourced by run.sh and screenshot.sh.

build_release() {
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$JOBS"
}

# Fresh each time, so that every run starts from the unswitched files.
lay_out_demo() {
    local demo=$1
    rm -rf "$demo"
    mkdir -p "$demo"
    cp build/release/app/Zandrel "$demo/"
    local base
    for base in QK_110alpha QK_110beta QK_110gamma; do
        echo "made-up engine file of $base" >"$demo/$base.ENG"
        echo "made-up MSTS variant of $base" >"$demo/$base.QKTS"
        echo "made-up Bin Patch variant of $base" >"$demo/$base.QKBP"
    done
    echo "made-up engine file without its MSTS variant" >"$demo/QK_110delta.ENG"
    echo "made-up Bin Patch variant without its MSTS variant" >"$demo/QK_110delta.QKBP"
}
