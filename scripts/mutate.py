#!/usr/bin/env python3
"""Mutation run over the sources of loco/ and app/.

Picks mutants at random (seeded) from a few generic operators, builds each in
a build tree of its own and runs the native test suite and, as root, the
permission cases once more as user `nobody`. A mutant the suite notices is
killed; one it does not notice survived. Called by scripts/mutate.sh.

Every mutant is built at the same path as the base tree, in a mount namespace
of its own (root) where its copy is bound over the base: the compiler's
commands stay the same, so ninja rebuilds only what the mutated file feeds.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ("loco", "app")
NOBODY_FILTER = "*Refuses*:*ReadOnly*:EveryUser/*"


@dataclass
class Mutant:
    file: str      # relative to the source tree
    line: int      # 1-based, first line changed
    start: int     # offset of the replaced text in the file
    end: int
    new: str
    operator: str

    def describe(self, text):
        old = " ".join(text[self.start:self.end].split())
        new = " ".join(self.new.split())
        if len(old) > 60:
            old = old[:57] + "..."
        if len(new) > 60:
            new = new[:57] + "..."
        return f"{self.operator}: `{old}` -> `{new}`"


# --- Finding mutation sites ----------------------------------------------------

def code_mask(text):
    """The text with comments, string and character literals and preprocessor
    lines blanked (same length, newlines kept), so that patterns only meet code."""
    out = list(text)
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            while i < n and text[i] != "\n":
                # a continued directive goes on past the backslash-newline
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out[i] = " "
                    i += 2
                    continue
                out[i] = " "
                i += 1
            continue
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if text[k] != "\n":
                    out[k] = " "
            i = j
            continue
        m = re.match(r'R"([^(\s]*)\(', text[i:i + 20]) if c == "R" else None
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            j = text.find(close, i + len(m.group(0)))
            j = n if j < 0 else j + len(close)
            for k in range(i + 1, j - 1):
                if text[k] != "\n":
                    out[k] = " "
            i = j
            continue
        if c in "\"'":
            # a digit separator is no character literal
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
            continue
        i += 1
    return "".join(out)


def matching_paren(mask, open_at):
    depth = 0
    for k in range(open_at, len(mask)):
        if mask[k] == "(":
            depth += 1
        elif mask[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def statement_end(mask, start):
    """Offset of the ";" that ends the statement beginning at `start`, at
    bracket depth 0; -1 where a brace comes first."""
    depth = 0
    for k in range(start, len(mask)):
        ch = mask[k]
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif ch == "{" and depth == 0:
            return -1
        elif ch == ";" and depth == 0:
            return k
    return -1


RELATIONAL = {" < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > ",
              " == ": " != ", " != ": " == "}
LOGICAL = {" && ": " || ", " || ": " && "}
CALL_STATEMENT = re.compile(r"^[ \t]*(?:\(void\)\s*!?\s*)?(?:::)?[A-Za-z_][\w]*(?:(?:::|\.|->)[A-Za-z_]\w*)*\s*\(",
                            re.M)
NOT_CALLS = {"if", "while", "for", "switch", "return", "sizeof", "static_assert", "catch", "decltype",
             "assert"}  # an assert only ever fires on a fault of the code itself
INTEGER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)([uUlL]*)(?![\w.])")
OR_CHAIN = re.compile(r"(?<![\w|])(?:::)?[A-Za-z_][\w:]*(?:\s*(?<!\|)\|(?!\|)\s*(?:::)?[A-Za-z_][\w:]*)+(?![\w(|])")


CONTROL_HEADER = re.compile(
    r"(?s)^\s*(?:(?:else\s+)?(?:if|for|while|switch|catch)\s*\(.*|else|do|try|namespace\b.*|"
    r"(?:template\s*<.*>\s*)?(?:class|struct|enum|union)\b.*|.*(?:=|\breturn|[,(]|\{))\s*$")
BOOL_HEADER = re.compile(
    r"(?s)(?:^|\s)bool\s+[\w:~]+\s*\(.*\)\s*(?:const\s*)?(?:override\s*)?(?:noexcept\s*)?$|"
    r"\]\s*(?:\(.*\))?\s*(?:mutable\s*)?->\s*bool\s*$")


def bool_bodies(mask):
    """(start, end, returns bool) of every pair of braces: true for the
    bodies of functions declared to return bool and of lambdas with "-> bool",
    and for the control blocks inside them; false for other bodies."""
    stack = []          # (open offset, returns bool)
    ranges = []
    last_boundary = 0
    for k, ch in enumerate(mask):
        if ch == "{":
            header = mask[last_boundary:k]
            if BOOL_HEADER.search(header):
                kind = True
            elif CONTROL_HEADER.match(header) or not header.strip():
                kind = stack[-1][1] if stack else False
            else:
                kind = False
            stack.append((k, kind))
            last_boundary = k + 1
        elif ch == "}":
            if stack:
                start, kind = stack.pop()
                ranges.append((start, k, kind))
            last_boundary = k + 1
        elif ch == ";":
            last_boundary = k + 1
    return ranges


def returns_bool(mask, bodies, at):
    """Whether the innermost body around `at` returns bool."""
    inner = max((b for b in bodies if b[0] < at < b[1]), default=None, key=lambda b: b[0])
    return inner is not None and inner[2]


def find_sites(rel, text):
    mask = code_mask(text)
    sites = []

    def add(start, end, new, operator):
        line = text.count("\n", 0, start) + 1
        sites.append(Mutant(rel, line, start, end, new, operator))

    for old, new in RELATIONAL.items():
        for m in re.finditer(re.escape(old), mask):
            add(m.start(), m.end(), new, "relational")
    for old, new in LOGICAL.items():
        for m in re.finditer(re.escape(old), mask):
            add(m.start(), m.end(), new, "logical")

    for m in re.finditer(r"\b(if|while)\s*\(", mask):
        open_at = m.end() - 1
        close = matching_paren(mask, open_at)
        if close < 0:
            continue
        cond = text[open_at + 1:close]
        if ";" in mask[open_at:close]:   # an if with an initialiser
            continue
        add(open_at + 1, close, f"!({cond})", "negate")

    for m in CALL_STATEMENT.finditer(mask):
        first = re.match(r"[ \t]*(?:\(void\)\s*!?\s*)?(?:::)?([A-Za-z_]\w*)", mask[m.start():])
        if first.group(1) in NOT_CALLS:
            continue
        start = m.start() + len(re.match(r"[ \t]*", mask[m.start():]).group(0))
        close = matching_paren(mask, m.end() - 1)
        if close < 0:
            continue
        rest = mask[close + 1:close + 1 + 200]
        if not re.match(r"\s*;", rest):
            continue
        prev = mask[:start].rstrip()
        # only a statement of its own: after a ; { } : or ) of an if/for/while/else
        if prev and prev[-1] not in ";{}" and not prev.endswith("else") and prev[-1] != ")":
            continue
        if prev.endswith(")"):
            # the ) must close an if/while/for head, not be part of an expression
            open_at = None
            depth = 0
            for k in range(len(prev) - 1, -1, -1):
                if prev[k] == ")":
                    depth += 1
                elif prev[k] == "(":
                    depth -= 1
                    if depth == 0:
                        open_at = k
                        break
            if open_at is None or not re.search(r"\b(if|while|for)\s*$", prev[:open_at]):
                continue
        semicolon = close + 1 + rest.index(";")
        # keep the line count, so that later lines keep their numbers
        removed = text[start:semicolon + 1]
        # "{}", not ";": an if with an empty statement is a warning, so an error here
        add(start, semicolon + 1, "{}" + "\n" * removed.count("\n"), "remove-call")

    for m in INTEGER.finditer(mask):
        digits, suffix = m.group(1), m.group(2)
        if digits.lower().startswith("0x"):
            value, fmt = int(digits, 16), (lambda v, d=digits: ("0X" if d[1] == "X" else "0x") + format(v, "X" if any(ch.isupper() for ch in d[2:]) else "x"))
        elif len(digits) > 1 and digits.startswith("0"):
            value, fmt = int(digits, 8), (lambda v: "0" + format(v, "o"))
        else:
            value, fmt = int(digits), str
        # One mutant per literal, up or down (fixed by its place, so that a
        # mutant keeps its name from run to run): a table of constants would
        # otherwise outweigh everything else.
        delta = 1 if value == 0 or m.start() % 2 == 0 else -1
        add(m.start(), m.end(), fmt(value + delta) + suffix, "constant")

    bodies = bool_bodies(mask)
    for m in re.finditer(r"\breturn\b", mask):
        if not returns_bool(mask, bodies, m.start()):
            continue
        if True:
            start = m.end()
            end = statement_end(mask, start)
            if end < 0:
                continue
            expr = text[start:end].strip()
            if not expr:
                continue
            lead = start + len(text[start:end]) - len(text[start:end].lstrip())
            if expr == "true":
                new = "false"
            elif expr == "false":
                new = "true"
            else:
                new = f"!({expr})"
            add(lead, lead + len(expr), new, "return-bool")

    for m in OR_CHAIN.finditer(mask):
        chain = mask[m.start():m.end()]
        parts = [p for p in re.finditer(r"(?:::)?[A-Za-z_][\w:]*", chain)]
        if len(parts) < 2:
            continue
        for idx, part in enumerate(parts):
            if idx == 0:
                s, e = m.start() + part.start(), m.start() + parts[1].start()
            else:
                s, e = m.start() + parts[idx - 1].end(), m.start() + part.end()
            add(s, e, "", "drop-flag")
    # An assert only ever fires on a fault of the code itself: what is
    # inside one changes no behaviour.
    asserts = [(m.end() - 1, matching_paren(mask, m.end() - 1)) for m in re.finditer(r"\bassert\s*\(", mask)]
    return [s for s in sites if not any(a <= s.start < b for a, b in asserts)]


def source_files(src):
    files = []
    for top in SOURCE_DIRS:
        for dirpath, _, names in os.walk(os.path.join(src, top)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                # Windows code is not built natively; no native test can see it.
                if re.search(r"_win\.(cpp|h)$", name):
                    continue
                files.append(os.path.relpath(os.path.join(dirpath, name), src))
    return sorted(files)


# --- Running -------------------------------------------------------------------

class Runner:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.tree = os.path.join(work, "tree")    # the path every build sees
        self.build = os.path.join(self.tree, "build", "test")
        self.deadline = time.monotonic() + args.minutes * 60
        self.lock = threading.Lock()
        self.procs = set()
        self.stopping = False
        self.durations = []
        self.root = os.geteuid() == 0
        self.env = dict(os.environ, ZANDREL_KILL_TRIALS=str(args.kill_trials), GTEST_COLOR="no")

    def run(self, cmd, cwd=None, timeout=None, env=None):
        """Runs `cmd` in a process group of its own; (returncode, output),
        returncode None on timeout."""
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=env or self.env, start_new_session=True, text=True, errors="replace")
        with self.lock:
            self.procs.add(proc)
        try:
            out, _ = proc.communicate(timeout=timeout)
            return proc.returncode, out
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
            return None, out
        finally:
            with self.lock:
                self.procs.discard(proc)

    def kill_all(self):
        with self.lock:
            self.stopping = True
            for proc in self.procs:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def test_script(self, build_jobs=None):
        """Shell lines that build and test the tree at self.tree; their exit
        status: 0 all passed, 3 no build, 4 a test failed."""
        a = self.args
        lines = [
            "set -u",
            f"cd {self.build}",
            f"ninja -j{build_jobs or a.build_jobs} >build.out 2>&1 || {{ tail -20 build.out; exit 3; }}",
            f"ctest -j{a.ctest_jobs} --stop-on-failure --timeout {a.test_timeout} --output-on-failure "
            + (f"-E '{a.exclude}' " if a.exclude else "") +
            f">ctest.out 2>&1 || {{ cat ctest.out; exit 4; }}",
            "cat ctest.out",
        ]
        if self.root and a.nobody:
            lines += [
                "chmod o+rx . tests",
                f"timeout -s KILL {a.test_timeout * 4} runuser -u nobody -- tests/loco_tests "
                f"--gtest_filter='{NOBODY_FILTER}' --gtest_brief=1 >nobody.out 2>&1 || "
                "{ echo '== nobody'; cat nobody.out; exit 4; }",
            ]
        return "\n".join(lines)

    def in_tree(self, copy, script, timeout):
        """Runs `script` with `copy` bound over the base tree's path."""
        if copy is None:
            return self.run(["bash", "-c", script], timeout=timeout)
        bound = f"mount --bind {copy} {self.tree} || exit 5\n{script}"
        return self.run(["unshare", "-m", "--propagation", "private", "bash", "-c", bound], timeout=timeout)

    def prepare_base(self):
        ignore = shutil.ignore_patterns("build", ".git", "dist", "demo")
        shutil.copytree(ROOT, self.tree, ignore=ignore, symlinks=True)
        rc, out = self.run(["cmake", "--preset", "test"], cwd=self.tree)
        if rc != 0:
            sys.exit("mutate: configuring the base tree failed:\n" + out)
        print(f"== base tree {self.tree}: building and running the suite unchanged", flush=True)
        started = time.monotonic()
        rc, out = self.in_tree(None, self.test_script(build_jobs=8), timeout=self.args.mutant_timeout * 3)
        if rc != 0:
            sys.exit("mutate: the unchanged suite does not pass, so no mutant could be judged:\n"
                     + "\n".join(out.splitlines()[-40:]))
        print(f"== base passes ({time.monotonic() - started:.0f} s)", flush=True)

    def judge(self, mutant, index):
        if self.stopping:
            return None
        left = self.deadline - time.monotonic()
        expected = (sum(self.durations) / len(self.durations)) if self.durations else 60
        if left < min(expected, self.args.mutant_timeout):
            return None
        copy = os.path.join(self.work, f"m{index:05d}")
        started = time.monotonic()
        try:
            subprocess.run(["cp", "-a", "--reflink=auto", self.tree, copy], check=True)
            path = os.path.join(copy, mutant.file)
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
            mutated = text[:mutant.start] + mutant.new + text[mutant.end:]
            os.unlink(path)   # a file of its own, whatever the copy shares
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(mutated)
            rc, out = self.in_tree(copy, self.test_script(), timeout=min(self.args.mutant_timeout,
                                                                           max(1, self.deadline - time.monotonic())))
        finally:
            shutil.rmtree(copy, ignore_errors=True)
        if self.stopping:
            return None
        elapsed = time.monotonic() - started
        with self.lock:
            self.durations.append(elapsed)
        if rc is None:
            return "timeout", "whole run over the mutant's limit", elapsed
        if rc == 3:
            errors = [l for l in out.splitlines() if "error:" in l]
            return "no-build", (errors[0].strip()[:100] if errors else ""), elapsed
        if rc == 0:
            return "survived", "", elapsed
        if rc == 4:
            failure = first_failure(out)
            return ("timeout" if failure.endswith("(Timeout)") else "killed"), failure, elapsed
        return "error", f"exit status {rc}: " + " ".join(out.splitlines()[-3:]), elapsed


# "  3/178 Test  #3: Name  # GetParam() = x ......***Failed    0.01 sec"
CTEST_LINE = re.compile(r"Test\s+#\d+: (\S+)(?:\s+#.*?)? \.+\s*(\*\*\*)?(.*?)\s+[\d.]+ sec")


def first_failure(out):
    if "== nobody" in out:
        for line in out.splitlines():
            m = re.match(r"\[  FAILED  \] (\S+)", line)
            if m:
                return "as nobody: " + m.group(1)
        return "as nobody: " + " ".join(out.splitlines()[-2:])
    for line in out.splitlines():
        m = CTEST_LINE.search(line)
        if m and m.group(2) and m.group(3) != "Skipped":
            status = m.group(3).strip()
            return m.group(1) + ("" if status.startswith("Failed") else f" ({status})")
    return "(no failing test named)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", "--mutants", type=int, default=100, help="how many to pick (default 100)")
    parser.add_argument("--seed", type=int, help="the picking's seed (default: a fresh one, printed)")
    parser.add_argument("--jobs", type=int, default=4, help="mutants built and tested at once (default 4)")
    parser.add_argument("--minutes", type=float, default=30, help="time limit of the whole run (default 30)")
    parser.add_argument("--file", action="append", help="only mutants of this source file (repeatable)")
    parser.add_argument("--only", action="append",
                        help="only the mutant FILE:LINE:OPERATOR:N of an earlier listing (repeatable)")
    parser.add_argument("--list", action="store_true", help="print the picked mutants and stop")
    parser.add_argument("--build-jobs", type=int, default=2, help="ninja's jobs per mutant (default 2)")
    parser.add_argument("--ctest-jobs", type=int, default=1, help="ctest's jobs per mutant (default 1)")
    parser.add_argument("--test-timeout", type=int, default=60, help="seconds per test (default 60)")
    parser.add_argument("--mutant-timeout", type=int, default=600, help="seconds per mutant (default 600)")
    parser.add_argument("--kill-trials", type=int, default=10,
                        help="trials of the kill test per mutant (default 10; the suite's own is 60)")
    parser.add_argument("--exclude", metavar="REGEX",
                        help="leave out the tests whose names match (ctest -E), to save time")
    parser.add_argument("--no-nobody", dest="nobody", action="store_false",
                        help="skip the permission cases as user nobody")
    parser.add_argument("--keep", action="store_true", help="keep the base tree afterwards")
    args = parser.parse_args()

    if os.geteuid() != 0:
        sys.exit("mutate: needs root, to build each mutant at the base tree's path in a mount namespace "
                 "of its own and to run the permission cases as nobody")

    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    files = source_files(ROOT)
    if args.file:
        files = [f for f in files if f in args.file]
    sites = []
    texts = {}
    for rel in files:
        with open(os.path.join(ROOT, rel), encoding="utf-8", errors="surrogateescape") as f:
            texts[rel] = f.read()
        sites += find_sites(rel, texts[rel])
    # Numbered within file, line and operator, so that a mutant can be named again.
    counters = {}
    names = []
    for s in sites:
        key = (s.file, s.line, s.operator)
        counters[key] = counters.get(key, 0) + 1
        names.append(f"{s.file}:{s.line}:{s.operator}:{counters[key]}")
    if args.only:
        chosen = [i for i, name in enumerate(names) if name in set(args.only)]
        missing = set(args.only) - {names[i] for i in chosen}
        if missing:
            sys.exit("mutate: no such mutant: " + ", ".join(sorted(missing)))
    else:
        chosen = random.Random(seed).sample(range(len(sites)), min(args.mutants, len(sites)))
    print(f"== seed {seed} (--seed {seed} picks the same mutants again); "
          f"{len(chosen)} of {len(sites)} mutants in {len(files)} files", flush=True)
    if args.list:
        for i in chosen:
            print(f"{names[i]}  {sites[i].describe(texts[sites[i].file])}")
        return

    work = tempfile.mkdtemp(prefix="zandrel-mutate-")
    os.chmod(work, 0o755)
    runner = Runner(args, work)
    results = {}
    try:
        runner.prepare_base()
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(runner.judge, sites[i], n): i for n, i in enumerate(chosen)}
            try:
                for future in as_completed(futures, timeout=max(1, runner.deadline - time.monotonic() + 5)):
                    i = futures[future]
                    result = future.result()
                    if result is None:
                        continue
                    results[i] = result
                    status, why, elapsed = result
                    line = f"{names[i]:<44} {status:<8} {elapsed:4.0f}s  {sites[i].describe(texts[sites[i].file])}"
                    if why:
                        line += f"  [{why}]"
                    print(line, flush=True)
            except TimeoutError:
                pass
            runner.kill_all()
    except KeyboardInterrupt:
        runner.kill_all()
        print("== interrupted", flush=True)
    finally:
        runner.kill_all()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    counts = {}
    for status, _, _ in results.values():
        counts[status] = counts.get(status, 0) + 1
    killed, timeout = counts.get("killed", 0), counts.get("timeout", 0)
    survived = counts.get("survived", 0)
    judged = killed + timeout + survived
    print(f"== {len(results)} of {len(chosen)} mutants run in the time limit (seed {seed}): "
          f"{killed} killed, {timeout} timed out, {survived} survived, "
          f"{counts.get('no-build', 0)} did not build (dropped), {counts.get('error', 0)} errors")
    if judged:
        print(f"== score {100.0 * (killed + timeout) / judged:.1f} % ({killed + timeout} of {judged} built "
              f"mutants detected, a time-out counting as detected)")
    survivors = [names[i] for i, r in results.items() if r[0] == "survived"]
    if survivors:
        print("== survivors, to run again: " + " ".join(f"--only {s}" for s in sorted(survivors)))


if __name__ == "__main__":
    main()
