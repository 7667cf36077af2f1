#!/usr/bin/env bash
# What a user waits for: the Qt program on COUNT locomotives of 4 KiB, under
# a virtual X server of its own, from a click on "-> MSTS" until every engine
# file is replaced. Prints the median of ROUNDS clicks, in ms, one program
# start per click.
#   bash bench/click-to-done.sh PROGRAM [COUNT] [ROUNDS] [DIR]
set -euo pipefail
program=$(realpath "$1")
count=${2:-500} rounds=${3:-5}
work=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/zandrel-click.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$count" <<'EOF'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    base = os.path.join(work, "QK_110click%05d" % i)
    for ext in (".ENG", ".QKTS", ".QKBP"):
        with open(base + ext, "wb") as f:
            f.write(os.urandom(4096))
EOF
cp "$program" "$work/Zandrel"

export WORK=$work ROUNDS=$rounds
xvfb-run -a -s "-screen 0 1024x768x24" python3 - <<'EOF'
import glob, os, statistics, subprocess, time
work, rounds = os.environ["WORK"], int(os.environ["ROUNDS"])
engines = sorted(glob.glob(os.path.join(work, "*.ENG")))
times = []
for _ in range(rounds):
    program = subprocess.Popen(["./Zandrel"], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zandrel "],
                   check=True, stdout=subprocess.DEVNULL)
    time.sleep(1)  # the first paint is done
    before = {e: os.stat(e).st_ino for e in engines}
    # Without a window manager the window has no frame: "-> MSTS" is at
    # 284,264 (75 x 25) in the window at 194,107.
    subprocess.run(["xdotool", "mousemove", str(194 + 284 + 37), str(107 + 264 + 12)], check=True)
    start = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], check=True)
    # Every engine file is replaced by a rename: a new inode.
    while any(os.stat(e).st_ino == before[e] for e in engines):
        time.sleep(0.001)
    times.append(time.monotonic() - start)
    program.kill()
    program.wait()
print("%d x 4 KiB: click to done %.0f ms (median of %d; %s)" % (
    len(engines), statistics.median(times) * 1000, rounds, ", ".join("%.0f" % (t * 1000) for t in times)))
EOF
