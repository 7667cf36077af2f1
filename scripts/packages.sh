# Debian packages the scripts need, and one way to install the missing ones.
TEST_PACKAGES=(cmake ninja-build g++ libgtest-dev googletest)

install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
BENCH_PACKAGES=(cmake ninja-build g++ coreutils)
FUZZ_PACKAGES=(cmake ninja-build clang libclang-rt-14-dev)
