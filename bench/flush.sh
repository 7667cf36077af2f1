#!/usr/bin/env bash
# Durable replaces with several flushes in flight against one flush at a
# time (bench/FlushBench.cpp): on the temp dir, on a tmpfs, and on the lazy
# file system of the tests with a slow device's flushes (--flush-ms 20),
# there after a figure that shows its flushes overlap. Prints the tables of
# docs/performance.md.
#   bash bench/flush.sh [--rounds N] [--cases LIST]    (LIST e.g. 500x4K,50x4M)
# The lazy file system's run takes the cases 500x4K,50x4M unless LIST is
# given: at 20 ms a flush, one flush at a time over 5,000 files is 100 s a
# round.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
install_packages "${BENCH_PACKAGES[@]}"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS" --target zandrel_flush_bench >/dev/null
cmake --preset test >/dev/null
cmake --build --preset test -j "$JOBS" --target zandrel_lazyfs >/dev/null
bench=build/bench/bench/zandrel_flush_bench
lazyfs=build/test/tests/lazyfs/zandrel_lazyfs
tmp=${TMPDIR:-/tmp}
slow_cases=500x4K,50x4M
args=("$@") slow_args=()
for ((i = 0; i < ${#args[@]}; i++)); do
    if [ "${args[$i]}" = --cases ] && [ $((i + 1)) -lt ${#args[@]} ]; then
        slow_cases=${args[$((i + 1))]}
        i=$((i + 1))
    else
        slow_args+=("${args[$i]}")
    fi
done

machine() {
    echo
    echo "Machine: $(nproc) cores, $(df --output=fstype "$1" | tail -1) at $1${2:+ $2}, Linux $(uname -r), $(date -u +%Y-%m-%d)"
    echo
}
machine "$tmp" ""
"$bench" --dir "$tmp" "$@"
machine /dev/shm ""
"$bench" --dir /dev/shm "$@"

work=$(mktemp -d "$tmp/zandrel-flush.XXXXXX")
mkdir "$work/backing" "$work/mnt"
"$lazyfs" --flush-ms 20 "$work/backing" "$work/mnt" >"$work/lazyfs.out" &
lazyfs_pid=$!
trap 'fusermount3 -u "$work/mnt" 2>/dev/null || true; wait $lazyfs_pid || true; rm -rf "$work"' EXIT
for _ in $(seq 200); do mountpoint -q "$work/mnt" && break; sleep 0.05; done
machine "$work/mnt" "(the lazy file system, 20 ms a flush, over $tmp)"
# Two flushes one after the other, and the same two at once: at once they
# take one device's time, not two.
python3 - "$work/mnt" <<'PY'
import os, statistics, sys, threading, time
mnt = sys.argv[1]
fds = [os.open(os.path.join(mnt, name), os.O_WRONLY | os.O_CREAT, 0o644) for name in ("a", "b")]
def timed(run):
    times = []
    for _ in range(9):
        for fd in fds:
            os.pwrite(fd, os.urandom(4096), 0)
        start = time.monotonic()
        run()
        times.append(time.monotonic() - start)
    return statistics.median(times) * 1000
def at_once():
    threads = [threading.Thread(target=os.fsync, args=(fd,)) for fd in fds]
    for t in threads: t.start()
    for t in threads: t.join()
serial = timed(lambda: [os.fsync(fd) for fd in fds])
overlapped = timed(at_once)
print("Two fsyncs on the lazy file system, --flush-ms 20 (median of 9): one after the other %.1f ms, "
      "at once %.1f ms\n" % (serial, overlapped))
for fd in fds:
    os.close(fd)
os.unlink(os.path.join(mnt, "a")); os.unlink(os.path.join(mnt, "b"))
PY
"$bench" --dir "$work/mnt" --cases "$slow_cases" ${slow_args[@]+"${slow_args[@]}"}
