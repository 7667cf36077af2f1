# Debian packages the scripts need, and one way to install the missing ones.
TEST_PACKAGES=(cmake ninja-build g++ libgtest-dev googletest)
# The window: Qt 6 Widgets with Qt Test, and the font that stands in for
# "MS Sans Serif".
TEST_PACKAGES+=(qt6-base-dev fonts-liberation)
# The window tests queue input as the platform does, through Qt's window
# system interface.
TEST_PACKAGES+=(qt6-base-private-dev)
# The Windows build of the tests, and Wine to run them (wine64 alone: no
# 32-bit Wine and no desktop integration are needed).
WINDOWS_TEST_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine64 xvfb xauth xdotool)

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

# What the program needs to build and run (scripts/run.sh), and what the
# screenshot of its window needs besides (scripts/screenshot.sh).
RUN_PACKAGES=(cmake ninja-build g++ qt6-base-dev fonts-liberation)
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick)
BENCH_PACKAGES=(cmake ninja-build g++ coreutils qt6-base-dev fonts-liberation hyperfine xvfb xauth)
FUZZ_PACKAGES=(cmake ninja-build clang libclang-rt-14-dev)
# The downloads (scripts/release.sh): both programs' builds, git for the
# clean clone and zip for the Windows archive.
RELEASE_PACKAGES=("${RUN_PACKAGES[@]}" "${WINDOWS_TEST_PACKAGES[@]}" git zip)
