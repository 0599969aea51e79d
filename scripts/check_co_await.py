#!/usr/bin/env python3
"""Refuses a lambda with captures made inside a co_await expression: GCC 12 destroys such a
temporary twice. The lambda is named first and moved in."""

import re
import subprocess
import sys

# A lambda's capture list: '[' not following a name, ']' or ')', holding something, then
# the lambda's parameters, body, 'mutable' or return type.
LAMBDA = re.compile(r"(?<![\w\])\s])\s*\[[^\[\]]+\]\s*(\(|\{|mutable\b|->)")
STATEMENT = re.compile(r"\bco_await\b[^;]*", re.S)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def main():
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.hpp"], capture_output=True, text=True,
                           check=True).stdout.split()
    bad = []
    for path in files:
        text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group()), open(path).read())
        for m in STATEMENT.finditer(text):
            if LAMBDA.search(m.group()):
                line = text.count("\n", 0, m.start()) + 1
                bad.append(f"{path}:{line}: a lambda with captures inside co_await: name it first")
    for b in bad:
        print(b, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
