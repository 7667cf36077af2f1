# Debian packages the scripts need, and one way to install the missing ones.
TEST_PACKAGES=(cmake ninja-build g++ libgtest-dev googletest)
# The window: Qt 6 Widgets with Qt Test, and the font that stands in for
# "MS Sans Serif".
TEST_PACKAGES+=(qt6-base-dev fonts-liberation)
# The window tests queue input as the platform does, through Qt's window
# system interface.
TEST_PACKAGES+=(qt6-base-private-dev)
# The window as a screen reader reads it: AT-SPI on Xvfb.
TEST_PACKAGES+=(xvfb xauth dbus at-spi2-core python3-pyatspi)
# The power-cut test's lazy file system: libfuse 3 to build it, fuse3 to mount.
TEST_PACKAGES+=(libfuse3-dev fuse3 pkgconf)
# The Windows builds of the tests, 64- and 32-bit, and Wine to run them with
# both loaders (wine32 is an i386 package: see install_packages); no
# desktop integration is needed.
WINDOWS_TEST_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest
                       wine64 wine32:i386 xvfb xauth xdotool)

install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    # Packages of another architecture (wine32:i386) need it added first.
    for package in "${missing[@]}"; do
        case $package in
        *:*)
            local arch=${package#*:}
            [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --print-foreign-architectures | grep -qx "$arch" ||
                $sudo dpkg --add-architecture "$arch"
            ;;
        esac
    done
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What the program needs to build and run (scripts/run.sh), and what the
# screenshot of its window needs besides (scripts/screenshot.sh).
RUN_PACKAGES=(cmake ninja-build g++ qt6-base-dev fonts-liberation)
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick)
BENCH_PACKAGES=(cmake ninja-build g++ coreutils qt6-base-dev fonts-liberation hyperfine xvfb xauth)
FUZZ_PACKAGES=(cmake ninja-build clang libclang-rt-14-dev)
# The downloads (scripts/release.sh): the Linux build, the 32-bit Windows
# toolchain of the mingw-release preset (no Wine: nothing runs), git for the
# clean clone and zip for the Windows archive.
RELEASE_PACKAGES=("${RUN_PACKAGES[@]}" g++-mingw-w64-i686-posix git zip)
