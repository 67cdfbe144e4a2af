#!/usr/bin/env python3
"""Runs one GoogleTest executable for ctest and makes its skipped tests visible.

  run_gtest.py SKIP_DIR NAME -- EXECUTABLE [ARGS...]

The executable's whole output goes to SKIP_DIR/../NAME.log; what is printed is what matters:
the output of each failed test, each skipped test with its reason, and GoogleTest's closing
lines. When every test that ran was skipped, the exit code is 77, which ctest's
SKIP_RETURN_CODE turns into "Skipped" in its summary. When only some were, their names and
reasons go to SKIP_DIR/NAME.txt, which tools/print-skipped.sh lists after ctest's summary.

With QXR_GTEST_TIMEOUT set to a number of seconds (below ctest's own limit), an executable
still running after that long is killed here and the test it was inside is named with its
output: ctest's own timeout would kill this wrapper too, and print nothing.
"""
import os
import re
import subprocess
import sys

SKIP_CODE = 77
RUN = re.compile(r"^\[ RUN      \] (\S+)")
END = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+) \(")
CLOSING = re.compile(r"^\[[ =A-Z]{10}\] \d+ tests?\b")


def main():
    skip_dir, name = sys.argv[1], sys.argv[2]
    command = sys.argv[sys.argv.index("--") + 1:]
    os.makedirs(skip_dir, exist_ok=True)
    listing = os.path.join(skip_dir, name + ".txt")
    if os.path.exists(listing):
        os.remove(listing)
    log_path = os.path.join(os.path.dirname(skip_dir), name + ".log")
    limit = float(os.environ.get("QXR_GTEST_TIMEOUT") or 0) or None
    timed_out = False
    with open(log_path, "wb") as log:
        try:
            code = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, timeout=limit).returncode
        except subprocess.TimeoutExpired:  # run() has killed the executable
            timed_out, code = True, 1
    with open(log_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()

    current, block = None, []
    ran, failed, skipped, closing = 0, [], [], []
    for line in lines:
        m = RUN.match(line)
        if m:
            current, block = m.group(1), [line]
            continue
        m = END.match(line)
        if m and current == m.group(2):
            block.append(line)
            ran += 1
            if m.group(1) == "FAILED":
                failed.append(block)
            elif m.group(1) == "SKIPPED":
                reason = " ".join(l.strip() for l in block[1:-1] if not l.endswith(": Skipped"))
                skipped.append("%s: %s" % (current, reason or "no reason given"))
            current, block = None, []
            continue
        if current is not None:
            block.append(line)
        elif CLOSING.match(line):
            closing.append(line.replace(", listed below:", "."))

    for b in failed:
        print("\n".join(b))
    if current is not None:  # the executable ended inside a test: show how
        print("\n".join(block[-60:]))
    if timed_out:
        print("[  TIMEOUT ] %s did not finish within %g s%s" %
              (name, limit, "; it was inside " + current if current else ""))
    for s in skipped:
        print("[  SKIPPED ] " + s)
    print("\n".join(closing))
    if code != 0:
        if not closing:
            print("\n".join(lines[-40:]))
        return code
    if skipped:
        with open(listing, "w", encoding="utf-8") as f:
            f.write("".join("%s %s\n" % (name, s) for s in skipped))
        if len(skipped) == ran:
            return SKIP_CODE
    return 0


if __name__ == "__main__":
    sys.exit(main())
