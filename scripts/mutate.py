#!/usr/bin/env python3
"""Mutation run over the sources of loco/ and app/.

Picks mutants at random (seeded) from generic operators and from semantic
ones, which plant the slips a developer makes (a sibling field, a neighbouring
variable, a case dropped, two statements swapped, another error constant, a
first time made later), builds each in a build tree of its own and runs the
native test suite and, as root, the permission cases once more as user
`nobody`. A mutant the suite notices is killed; one it does not notice
survived. The score is given for each operator and each family. Called by
scripts/mutate.sh.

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


# --- The operators -------------------------------------------------------------

# name: (family, what it plants)
OPERATORS = {
    "relational": ("generic", "a comparison swapped for its neighbour (< and <=, == and !=)"),
    "logical": ("generic", "&& and || swapped"),
    "negate": ("generic", "the condition of an if or a while negated"),
    "remove-call": ("generic", "a call that is a statement of its own left out"),
    "constant": ("generic", "an integer constant off by one"),
    "return-bool": ("generic", "a returned boolean inverted"),
    "drop-flag": ("generic", "one flag dropped from an | of flags"),
    "sibling-field": ("semantic", "a field replaced by a sibling field of the same type "
                                  "(st_ctim and st_mtim, st_dev and st_rdev, st_uid and st_gid, "
                                  "fields declared together in a struct of the tree)"),
    "swap-argument": ("semantic", "an argument replaced by another variable of the same type "
                                  "declared before it in the function (from and data, fd and dirFd)"),
    "drop-case": ("semantic", "one case label dropped from a run of labels that share a body"),
    "drop-alternative": ("semantic", "one constant dropped from a list of alternatives "
                                     "(x == A || x == B, x != A && x != B)"),
    "swap-statements": ("semantic", "two adjacent one-line statements swapped"),
    "error-constant": ("semantic", "an errno or Win32 error constant replaced by another that the "
                                   "same calls can return (ENOSYS and EPERM, sharing and lock violation)"),
    "first-time-later": ("semantic", "a condition that holds the first time made to hold only after "
                                     "the first (renamed and renamed > 1)"),
}
FAMILIES = ("generic", "semantic")


def operators_help():
    lines = ["operators (--operators takes names or families, comma-separated):"]
    for family in FAMILIES:
        lines.append(f"  {family}:")
        for name, (fam, what) in OPERATORS.items():
            if fam == family:
                lines.append(f"    {name:<18} {what}")
    return "\n".join(lines)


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


def matching_paren(mask, open_at, pair="()"):
    """Offset of the bracket that closes the one at `open_at`; -1 if none."""
    depth = 0
    for k in range(open_at, len(mask)):
        if mask[k] == pair[0]:
            depth += 1
        elif mask[k] == pair[1]:
            depth -= 1
            if depth == 0:
                return k
    return -1


def opening_paren(text, close_at):
    """Offset of the "(" that the ")" at `close_at` closes; -1 if none."""
    depth = 0
    for k in range(close_at, -1, -1):
        if text[k] == ")":
            depth += 1
        elif text[k] == "(":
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


# --- Semantic operators --------------------------------------------------------

# Fields of the system's structures that sit side by side and share a type:
# one written for the other compiles and reads plausibly.
SYSTEM_SIBLINGS = [
    ("st_ctim", "st_mtim", "st_atim"), ("st_dev", "st_rdev"), ("st_uid", "st_gid"),
    ("st_size", "st_blocks"), ("tv_sec", "tv_nsec"),
    ("nFileIndexHigh", "nFileIndexLow"), ("nFileSizeHigh", "nFileSizeLow"),
    ("ftLastWriteTime", "ftCreationTime", "ftLastAccessTime"), ("rlim_cur", "rlim_max"),
]

# Another error that the same calls can return, for each one the tree names.
# (EAGAIN and EWOULDBLOCK, ENOTSUP and EOPNOTSUPP are one value on Linux, so
# neither stands in for the other.)
ERROR_ALTERNATIVES = {
    "ENOSYS": "EPERM", "EPERM": "EACCES", "EACCES": "EPERM", "ENOENT": "ENOTDIR", "ENOTDIR": "ENOENT",
    "ENODATA": "ENOTSUP", "ENOTSUP": "ENODATA", "EOPNOTSUPP": "EINVAL", "ERANGE": "E2BIG", "EXDEV": "EINVAL",
    "EINVAL": "EOPNOTSUPP", "EAGAIN": "EINTR", "EINTR": "EAGAIN", "EEXIST": "EISDIR", "EISDIR": "EEXIST",
    "ENXIO": "EINVAL", "ELOOP": "ENOENT", "EFBIG": "ENOSPC", "ENOSPC": "EDQUOT", "EDQUOT": "ENOSPC",
    "ENAMETOOLONG": "ENOENT", "EBUSY": "ETXTBSY", "EIO": "ENOSPC", "EBADF": "EINVAL", "EROFS": "EACCES",
    "ENOMEM": "ENOSPC", "ESRCH": "EPERM",
    "ERROR_SHARING_VIOLATION": "ERROR_LOCK_VIOLATION", "ERROR_LOCK_VIOLATION": "ERROR_SHARING_VIOLATION",
    "ERROR_ACCESS_DENIED": "ERROR_SHARING_VIOLATION", "ERROR_FILE_NOT_FOUND": "ERROR_PATH_NOT_FOUND",
    "ERROR_PATH_NOT_FOUND": "ERROR_FILE_NOT_FOUND", "ERROR_ALREADY_EXISTS": "ERROR_FILE_EXISTS",
    "ERROR_FILE_EXISTS": "ERROR_ALREADY_EXISTS", "ERROR_INVALID_PARAMETER": "ERROR_NOT_SUPPORTED",
    "ERROR_NOT_SUPPORTED": "ERROR_INVALID_PARAMETER", "ERROR_INVALID_FUNCTION": "ERROR_NOT_SUPPORTED",
    "ERROR_INSUFFICIENT_BUFFER": "ERROR_MORE_DATA", "ERROR_MORE_DATA": "ERROR_INSUFFICIENT_BUFFER",
    "ERROR_NO_MORE_FILES": "ERROR_FILE_NOT_FOUND", "ERROR_DISK_FULL": "ERROR_HANDLE_DISK_FULL",
    "ERROR_NOT_SAME_DEVICE": "ERROR_ACCESS_DENIED", "ERROR_INVALID_NAME": "ERROR_FILENAME_EXCED_RANGE",
}

# The names declared bool anywhere in the tree (main fills it): "flag > 1"
# would not build. Counts, the only names whose first time can come later,
# are those a file declares so.
BOOL_NAMES = set()
COUNT_DECLARATION = re.compile(r"\b(?:(?:unsigned\s+)?(?:int|long|short)|(?:std::)?size_t|ssize_t|off_t|"
                               r"(?:std::)?u?int(?:8|16|32|64)_t)\s+(?:const\s+)?([A-Za-z_]\w*)\s*[=;,{)]")

KEYWORDS = {"return", "else", "case", "goto", "delete", "new", "throw", "using", "typedef", "namespace",
            "co_return", "if", "for", "while", "switch", "do", "sizeof", "struct", "class", "enum", "union",
            "public", "private", "protected", "template", "typename", "operator", "default", "break",
            "continue", "static_assert", "decltype", "alignof", "noexcept", "catch", "try", "auto", "const",
            "constexpr", "static", "inline", "mutable", "virtual", "friend", "extern", "true", "false",
            "nullptr", "this", "not", "and", "or"}

LVALUE = r"[A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*"
DECLARATION = re.compile(
    r"(?:^|(?<=[;{}(,]))\s*(?:(?:const|static|constexpr|mutable|volatile|unsigned|signed)\s+)*"
    r"((?:struct\s+)?[A-Za-z_][\w:]*(?:<[^;{}()]*?>)?(?:\s*const)?(?:\s*[*&]+)?)\s*(?<=[\s*&>])"
    r"([A-Za-z_]\w*)\s*(?=[=;,{)]|\(|:(?!:)|\[)")


def normal_type(text):
    text = re.sub(r"\bconst\b|\bstruct\b|&", " ", text)
    return re.sub(r"\s+", "", text)


def declarations(mask, start, end):
    """(offset, type, name) of what looks declared between start and end."""
    found = []
    for m in DECLARATION.finditer(mask, start, end):
        kind, name = m.group(1), m.group(2)
        head = kind.split("<")[0].split("::")[-1].strip(" *&")
        if head in KEYWORDS or name in KEYWORDS or kind.strip() in KEYWORDS:
            continue
        if normal_type(kind) in ("auto", "auto*", ""):
            continue
        found.append((m.start(2), normal_type(kind), name))
    return found


def function_scopes(mask):
    """(header open paren, body open brace, body close brace) of every function or
    lambda body: a brace whose header ends in a parameter list."""
    scopes = []
    stack = []
    for k, ch in enumerate(mask):
        if ch == "{":
            stack.append(k)
        elif ch == "}" and stack:
            open_at = stack.pop()
            header = mask[max(0, open_at - 300):open_at].rstrip()
            header = re.sub(r"(?:\b(?:const|noexcept|override|final|mutable)\b\s*|->\s*[\w:<>*&\s]+?)+$", "",
                            header).rstrip()
            if not header.endswith(")"):
                continue
            # the parameter list's opening parenthesis
            j = opening_paren(header, len(header) - 1)
            if j < 0:
                continue
            paren = max(0, open_at - 300) + j
            if re.search(r"\b(?:if|for|while|switch|catch)\s*$", mask[max(0, paren - 12):paren]):
                continue
            scopes.append((paren, open_at, k))
    return scopes


def top_level_args(mask, open_at, close):
    """(start, end) of each argument between the parentheses, at depth 0."""
    args, depth, begin = [], 0, open_at + 1
    for k in range(open_at + 1, close):
        ch = mask[k]
        if ch in "([{<" and not (ch == "<" and mask[k - 1] == " "):
            depth += 1 if ch != "<" else 0
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append((begin, k))
            begin = k + 1
    args.append((begin, close))
    return args


def semantic_sites(text, mask, add):
    # Siblings: the system's, and the fields a struct of the tree declares
    # with one type (its fields in one declaration, or one after the other).
    groups = [list(g) for g in SYSTEM_SIBLINGS]
    for m in re.finditer(r"\b(?:struct|class)\s+[\w:]+[^;{()]*\{", mask):
        open_at = m.end() - 1
        close = matching_paren(mask, open_at, "{}")
        if close < 0:
            continue
        by_type = {}
        depth, begin = 0, open_at + 1
        for k in range(open_at + 1, close):
            ch = mask[k]
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
                begin = k + 1
            elif ch == ";" and depth == 0:
                stmt = mask[begin:k]
                begin = k + 1
                stmt = re.sub(r"^\s*(?:public|private|protected)\s*:", "", stmt)
                if "(" in stmt or re.match(r"\s*(?:using|friend|typedef|static|enum|struct|class)\b", stmt):
                    continue
                stmt = re.sub(r"=[^,]*|\{[^}]*\}", "", stmt)
                dm = re.match(r"\s*(?:mutable\s+|const\s+)*([A-Za-z_][\w:]*(?:<[^;]*?>)?(?:\s*[*&]+)?)\s+"
                              r"([A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)*)\s*$", stmt)
                if not dm or dm.group(1) in KEYWORDS:
                    continue
                names = [n.strip() for n in dm.group(2).split(",")]
                by_type.setdefault(normal_type(dm.group(1)), []).extend(names)
        groups += [names for names in by_type.values() if len(names) > 1]
    siblings = {}
    for group in groups:
        for name in group:
            siblings.setdefault(name, [])
            siblings[name] += [other for other in group if other != name and other not in siblings[name]]
    for m in re.finditer(r"(?:\.|->)\s*([A-Za-z_]\w*)\b(?!\s*\()", mask):
        name = m.group(1)
        if name in siblings and siblings[name]:
            add(m.start(1), m.end(1), siblings[name][0], "sibling-field")

    # Arguments: a plain name passed to a call, replaced by another of its
    # type declared before the call in the same function.
    for paren, body, close in function_scopes(mask):
        declared = declarations(mask, paren + 1, close)
        for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", mask[body:close]):
            if m.group(1) in KEYWORDS:
                continue
            call_open = body + m.end() - 1
            call_close = matching_paren(mask, call_open)
            if call_close < 0 or call_close > close:
                continue
            for a, b in top_level_args(mask, call_open, call_close):
                arg = mask[a:b].strip()
                if not re.fullmatch(r"[A-Za-z_]\w*", arg):
                    continue
                mine = [d for d in declared if d[2] == arg and d[0] < call_open]
                # Its only use: replaced, it would be unused, which does not build.
                if not mine or len(re.findall(r"\b" + arg + r"\b", mask[paren:close])) <= 2:
                    continue
                kind = mine[-1][1]
                others = [d for d in declared if d[1] == kind and d[2] != arg and d[0] < call_open
                          and d[2] != m.group(1)]
                if others:
                    lead = a + len(mask[a:b]) - len(mask[a:b].lstrip())
                    add(lead, lead + len(arg), others[-1][2], "swap-argument")

    # Case labels that share their body with a neighbour.
    labels = [m for m in re.finditer(r"\b(?:case\s+(?:[^:;]|::)+?|default)\s*:(?!:)", mask)]
    for i, m in enumerate(labels):
        if not m.group(0).startswith("case"):
            continue
        after = mask[m.end():].lstrip()
        before_adjacent = i > 0 and not mask[labels[i - 1].end():m.start()].strip()
        if not (after.startswith("case") or after.startswith("default") or before_adjacent):
            continue
        line_start = mask.rfind("\n", 0, m.start()) + 1
        line_end = mask.find("\n", m.end())
        if not mask[line_start:m.start()].strip() and not mask[m.end():line_end].strip():
            add(line_start, line_end, "", "drop-case")   # the label's whole line, comment too
        else:
            add(m.start(), m.end(), "", "drop-case")

    # One alternative out of a list: x == A || x == B, x != A && x != B.
    comparison = re.compile(r"(" + LVALUE + r")\s*(==|!=)\s*((?:[A-Za-z_][\w:]*|0[xX][0-9a-fA-F]+|\d+))\b(?!\s*[(.])")
    found = list(comparison.finditer(mask))
    for first, second in zip(found, found[1:]):
        if first.group(1) != second.group(1) or first.group(2) != second.group(2):
            continue
        joint = mask[first.end():second.start()]
        wanted = "||" if first.group(2) == "==" else "&&"
        if joint.strip() != wanted:
            continue
        add(first.end(), second.end(), "", "drop-alternative")
        add(first.start(), second.start(), "", "drop-alternative")

    # Two adjacent one-line statements, swapped.
    lines = mask.split("\n")
    offsets = [0]
    for line in lines:
        offsets.append(offsets[-1] + len(line) + 1)
    bodies = [(body, close) for _, body, close in function_scopes(mask)]
    simple = re.compile(r"^(\s*)(?!(?:return|break|continue|case|default|goto|throw|else|if|for|while|do|switch)\b)"
                        r"[A-Za-z_:*(!~+-][^{}]*;\s*$")
    for i in range(1, len(lines) - 1):
        a, b = lines[i], lines[i + 1]
        ma, mb = simple.match(a), simple.match(b)
        if not ma or not mb or ma.group(1) != mb.group(1) or a.strip() == b.strip():
            continue
        if a.count("(") != a.count(")") or b.count("(") != b.count(")"):
            continue
        if not any(body < offsets[i] and offsets[i + 2] <= close + 1 for body, close in bodies):
            continue
        prev = next((l for l in reversed(lines[:i]) if l.strip()), "").rstrip()
        if prev.endswith(")") or prev.endswith("else") or prev.endswith(","):
            continue
        declared_a = {d[2] for d in declarations(a, 0, len(a))}
        declared_b = {d[2] for d in declarations(b, 0, len(b))}
        if declared_a or declared_b or re.match(r"\s*(?:using|namespace)\b", a + b):
            continue
        start, end = offsets[i], offsets[i + 1] + len(b)
        ta, tb = text[offsets[i]:offsets[i] + len(a)], text[offsets[i + 1]:offsets[i + 1] + len(b)]
        add(start, end, tb + "\n" + ta, "swap-statements")

    # Another error the same calls can return.
    for m in re.finditer(r"\b(E[A-Z0-9]+|ERROR_[A-Z0-9_]+)\b", mask):
        if m.group(1) in ERROR_ALTERNATIVES:
            add(m.start(), m.end(), ERROR_ALTERNATIVES[m.group(1)], "error-constant")

    # What holds the first time, made to hold from the second on.
    bools = BOOL_NAMES | set(re.findall(r"\bbool\s+([A-Za-z_]\w*)", mask))
    # Counts of this file: a name means other things in other files.
    counts = set(COUNT_DECLARATION.findall(mask)) - bools
    for m in re.finditer(r"\bif\s*\(", mask):
        open_at = m.end() - 1
        close = matching_paren(mask, open_at)
        if close < 0:
            continue
        cond = mask[open_at + 1:close].strip()
        if re.fullmatch(LVALUE, cond) and re.split(r"\.|->", cond)[-1] in counts:
            lead = open_at + 1 + len(mask[open_at + 1:close]) - len(mask[open_at + 1:close].lstrip())
            add(lead, lead + len(cond), f"({text[lead:lead + len(cond)]}) > 1", "first-time-later")
    for m in re.finditer(r"(" + LVALUE + r")\s*(?:>\s*0|!=\s*0|>=\s*1)(?![\w.])", mask):
        if re.split(r"\.|->", m.group(1))[-1] not in counts:
            continue
        add(m.start(), m.end(), f"{text[m.start(1):m.end(1)]} > 1", "first-time-later")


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
            open_at = opening_paren(prev, len(prev) - 1)
            if open_at < 0 or not re.search(r"\b(if|while|for)\s*$", prev[:open_at]):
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
    semantic_sites(text, mask, add)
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


def operator_names(words):
    """The operators that a comma-separated list of operators and families names."""
    names = set()
    for word in words.split(","):
        word = word.strip()
        if word in FAMILIES:
            names |= {name for name, (family, _) in OPERATORS.items() if family == word}
        elif word in OPERATORS:
            names.add(word)
        else:
            sys.exit(f"mutate: no operator or family {word!r}; --help lists them")
    return names


def spread_sample(indices, sites, n, rng):
    """n of the indices taken in turn from each file, so that a small file
    gets its share beside the large ones."""
    by_file = {}
    for i in indices:
        by_file.setdefault(sites[i].file, []).append(i)
    queues = [rng.sample(found, len(found)) for _, found in sorted(by_file.items())]
    picked = []
    while len(picked) < n and any(queues):
        for queue in queues:
            if queue and len(picked) < n:
                picked.append(queue.pop())
    return picked


def pick(allowed, sites, every, n, spread, rng):
    """Every mutant of the `every` operators and n of the others, in a
    seeded order: a run cut short by its time limit has judged a random
    share of each. Without `every` and `spread`, the picks of earlier runs."""
    rest = [i for i in allowed if sites[i].operator not in every]
    picked = spread_sample(rest, sites, n, rng) if spread else rng.sample(rest, min(n, len(rest)))
    chosen = [i for i in allowed if sites[i].operator in every] + picked
    if every:
        rng.shuffle(chosen)
    return chosen


def print_run(results, sites):
    """How many mutants of each family were judged in each file: what a run
    cut short by its time limit did cover."""
    files = sorted({sites[i].file for i in results})
    for rel in files:
        counts = {family: sum(1 for i in results if sites[i].file == rel and OPERATORS[sites[i].operator][0] == family)
                  for family in FAMILIES}
        print(f"== judged in {rel:<36} " + ", ".join(f"{counts[f]} {f}" for f in FAMILIES))


def print_scores(results, sites):
    """The score of each operator and each family: killed and timed out
    against all that built."""
    tally = {}
    for i, (status, _, _) in results.items():
        operator = sites[i].operator
        for key in (operator, OPERATORS[operator][0]):
            counts = tally.setdefault(key, {"killed": 0, "timeout": 0, "survived": 0, "no-build": 0})
            if status in counts:
                counts[status] += 1
    if not tally:
        return
    print(f"== {'operator or family':<22} {'killed':>6} {'timeout':>7} {'survived':>8} {'no-build':>8}  score")
    for family in FAMILIES:
        keys = [name for name, (fam, _) in OPERATORS.items() if fam == family and name in tally]
        for key in keys + ([family] if family in tally else []):
            c = tally[key]
            judged = c["killed"] + c["timeout"] + c["survived"]
            score = f"{100.0 * (c['killed'] + c['timeout']) / judged:5.1f} %" if judged else "    -"
            label = f"{family} (all)" if key == family else f"  {key}"
            print(f"== {label:<22} {c['killed']:>6} {c['timeout']:>7} {c['survived']:>8} {c['no-build']:>8}  {score}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=operators_help(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", "--mutants", type=int, default=100, help="how many to pick (default 100)")
    parser.add_argument("--seed", type=int, help="the picking's seed (default: a fresh one, printed)")
    parser.add_argument("--jobs", type=int, default=4, help="mutants built and tested at once (default 4)")
    parser.add_argument("--minutes", type=float, default=30, help="time limit of the whole run (default 30)")
    parser.add_argument("--file", action="append", help="only mutants of this source file (repeatable)")
    parser.add_argument("--files", metavar="REGEX",
                        help="only mutants of the source files whose paths match (re.search), e.g. '^app/'")
    parser.add_argument("--only", action="append",
                        help="only the mutant FILE:LINE:OPERATOR:N of an earlier listing (repeatable)")
    parser.add_argument("--operators", metavar="NAMES",
                        help="only mutants of these operators or families, comma-separated "
                             "(e.g. 'semantic' or 'swap-argument,drop-case'; default: all)")
    parser.add_argument("--every", metavar="NAMES",
                        help="every mutant of these operators or families, and -n of the others "
                             "(e.g. '--every semantic -n 40 --spread')")
    parser.add_argument("--spread", action="store_true",
                        help="take the -n picked in turn from each file, so that every file has its share")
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

    operators = operator_names(args.operators) if args.operators else set(OPERATORS)
    every = operator_names(args.every) if args.every else set()

    if os.geteuid() != 0 and not args.list:
        sys.exit("mutate: needs root, to build each mutant at the base tree's path in a mount namespace "
                 "of its own and to run the permission cases as nobody")

    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    files = source_files(ROOT)
    if args.file:
        files = [f for f in files if f in args.file]
    if args.files:
        files = [f for f in files if re.search(args.files, f)]
    sites = []
    texts = {}
    for rel in files:
        with open(os.path.join(ROOT, rel), encoding="utf-8", errors="surrogateescape") as f:
            texts[rel] = f.read()
        BOOL_NAMES.update(re.findall(r"\bbool\s+([A-Za-z_]\w*)", code_mask(texts[rel])))
    for rel in files:
        sites += find_sites(rel, texts[rel])
    # The names below count within all sites, so that a mutant keeps its name
    # whichever operators a run picks from.
    # Numbered within file, line and operator, so that a mutant can be named again.
    counters = {}
    names = []
    for s in sites:
        key = (s.file, s.line, s.operator)
        counters[key] = counters.get(key, 0) + 1
        names.append(f"{s.file}:{s.line}:{s.operator}:{counters[key]}")
    allowed = [i for i, site in enumerate(sites) if site.operator in operators]
    if args.only:
        chosen = [i for i, name in enumerate(names) if name in set(args.only)]
        missing = set(args.only) - {names[i] for i in chosen}
        if missing:
            sys.exit("mutate: no such mutant: " + ", ".join(sorted(missing)))
    else:
        chosen = pick(allowed, sites, every, args.mutants, args.spread, random.Random(seed))
    print(f"== seed {seed} (--seed {seed} picks the same mutants again); "
          f"{len(chosen)} of {len(allowed)} mutants in {len(files)} files", flush=True)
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
    print_run(results, sites)
    print_scores(results, sites)
    survivors = [names[i] for i, r in results.items() if r[0] == "survived"]
    if survivors:
        print("== survivors, to run again: " + " ".join(f"--only {s}" for s in sorted(survivors)))


if __name__ == "__main__":
    main()
