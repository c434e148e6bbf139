#!/usr/bin/env python3
"""tests/run_all.sh's parallel jobs, with stand-ins for nproc, cmake, ctest,
clang++ and dpkg-query on the PATH: every -j it passes (to the builds, the
test runs and the fuzzers' build) is one per core, or what JOBS asks for; a
JOBS that is no number of jobs ends the script before anything is built."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run_all.sh")
CORES = 7

STAND_INS = {
    "nproc": "echo %d" % CORES,
    "dpkg-query": "echo 'install ok installed'",
    # Logs each call; configuring and building do nothing.
    "cmake": 'echo "cmake $*" >>"$CALLS"',
    "ctest": 'echo "ctest $*" >>"$CALLS"',
    "clang++": "exit 0",
}

BAD_JOBS = 'tests/run_all.sh: JOBS must be a whole number of jobs from 1, not "%s"\n'

# (title, JOBS or None, the -j every build and test run must get, or the
# error line when the script must refuse)
CASES = [
    ("every core by default", None, CORES, None),
    ("fewer jobs", "3", 3, None),
    ("more jobs than cores", "12", 12, None),
    ("no jobs", "0", None, BAD_JOBS % "0"),
    ("empty", "", CORES, None),
    ("not a number", "four", None, BAD_JOBS % "four"),
    ("a negative number", "-2", None, BAD_JOBS % "-2"),
]


class RunAllJobs(unittest.TestCase):
    def run_script(self, jobs):
        folder = tempfile.mkdtemp(prefix="run_all_test.")
        self.addCleanup(shutil.rmtree, folder)
        bin_dir = os.path.join(folder, "bin")
        os.mkdir(bin_dir)
        for name, body in STAND_INS.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        calls = os.path.join(folder, "calls.log")
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], CALLS=calls,
                   FUZZ_BUILD_DIR=os.path.join(folder, "fuzz"))
        env.pop("JOBS", None)
        if jobs is not None:
            env["JOBS"] = jobs
        done = subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True)
        logged = []
        if os.path.exists(calls):
            with open(calls) as f:
                logged = f.read().splitlines()
        return done, logged

    def test_cases(self):
        for title, jobs, expected, error in CASES:
            with self.subTest(title):
                done, calls = self.run_script(jobs)
                if error is not None:
                    self.assertEqual((done.returncode, done.stderr), (1, error))
                    self.assertEqual(calls, [])
                    continue
                builds = [c for c in calls if c.startswith("cmake --build")]
                # The release and sanitizer builds and the fuzzers' build.
                self.assertEqual(len(builds), 3, calls)
                for call in builds:
                    self.assertRegex(call, r"(^| )-j ?%d( |$)" % expected)
                # ctest runs only in a build folder that exists already.
                for call in (c for c in calls if c.startswith("ctest")):
                    self.assertRegex(call, r"-j %d( |$)" % expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
