#!/usr/bin/env python3
"""Checks cmake/run_gtest.py, which ctest runs every test executable with, on an executable
of known outcomes: what ctest sees (exit code) and what the listing of skipped tests says.

  gtest_runner_test.py RUNNER SAMPLE_EXECUTABLE WORK_DIR
"""
import os
import shutil
import subprocess
import sys

runner, sample, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
skip_dir = os.path.join(work, "skipped")
listing = os.path.join(skip_dir, "sample.txt")
problems = []


def run(test_filter, env_extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("QXR_SAMPLE_FAIL", "QXR_SAMPLE_HANG", "QXR_GTEST_TIMEOUT")}
    env.update(env_extra or {})
    p = subprocess.run([sys.executable, runner, skip_dir, "sample", "--", sample, "--gtest_filter=" + test_filter],
                       capture_output=True, text=True, env=env)
    return p.returncode, p.stdout


def expect(what, ok):
    if not ok:
        problems.append(what)


# Case: filter, environment, exit code ctest must see, skipped names listed (None: no listing)
cases = [
    ("Sample.Passes", None, 0, None),
    ("Sample.Skips*", None, 77, ["Sample.SkipsWithAReason: no loop devices here", "Sample.SkipsToo: needs root"]),
    ("*", None, 0, ["Sample.SkipsWithAReason: no loop devices here", "Sample.SkipsToo: needs root"]),
    ("*", {"QXR_SAMPLE_FAIL": "1"}, 1, None),
    ("*", {"QXR_SAMPLE_HANG": "1", "QXR_GTEST_TIMEOUT": "2"}, 1, None),
]
for test_filter, env, code, skipped in cases:
    got, out = run(test_filter, env)
    name = "%s %s" % (test_filter, env or "")
    expect("%s: exit code %d, wanted %d\n%s" % (name, got, code, out), got == code)
    if skipped is None:
        expect("%s: a listing of skipped tests was left" % name, not os.path.exists(listing))
    else:
        text = open(listing).read() if os.path.exists(listing) else ""
        for s in skipped:
            expect("%s: %r not listed" % (name, s), ("sample " + s) in text)
            expect("%s: %r not printed" % (name, s), s in out)
    if env and "QXR_SAMPLE_FAIL" in env:
        expect("%s: the failure's output is not printed" % name, "failed as asked" in out)
        expect("%s: passing tests' output is printed" % name, "[       OK ] Sample.Passes" not in out)
    if env and "QXR_SAMPLE_HANG" in env:
        expect("%s: the test that hung is not named\n%s" % (name, out),
               "did not finish within 2 s; it was inside Sample.HangsWhenAsked" in out)

for p in problems:
    print("FAILED:", p)
print("all %d cases as expected" % len(cases) if not problems else "%d problems" % len(problems))
sys.exit(1 if problems else 0)
