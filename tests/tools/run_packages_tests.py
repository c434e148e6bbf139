#!/usr/bin/env python3
"""tools/packages.sh as a user without root sees it: stand-ins for id, sudo,
dpkg-query and apt-get on the PATH decide what the machine allows."""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "packages.sh")

# A user, not root; no package installed; apt-get always succeeds.
COMMON = {
    "id": '[ "$1" = -u ] && echo 1000 || exec /usr/bin/id "$@"',
    "dpkg-query": "exit 1",
    "apt-get": 'echo "apt-get $*" >>"$APT_LOG"',
}


class EnsurePackages(unittest.TestCase):
    def run_script(self, sudo):
        folder = tempfile.mkdtemp(prefix="packages_test.")
        self.addCleanup(shutil.rmtree, folder)
        for name, body in dict(COMMON, sudo=sudo).items():
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        log = os.path.join(folder, "apt.log")
        env = dict(os.environ, PATH=folder + ":" + os.environ["PATH"], APT_LOG=log)
        done = subprocess.run(["bash", "-c", '. "$0"; ensure_packages check somepackage', SCRIPT],
                              env=env, capture_output=True, text=True)
        installed = open(log).read() if os.path.exists(log) else ""
        return done.returncode, done.stderr, installed

    def test_sudo_that_runs_commands_but_refuses_validation(self):
        # A rule that lets the user run commands without a password, beside
        # one that asks for it: "sudo -v" fails, the install would not.
        status, err, installed = self.run_script('[ "$1" = -v ] && exit 1; exec "$@"')
        self.assertEqual((status, err), (0, ""))
        self.assertIn("apt-get install -y -qq --no-install-recommends somepackage", installed)

    def test_sudo_that_refuses(self):
        status, err, installed = self.run_script("exit 1")
        self.assertEqual(status, 1)
        self.assertIn("check: sudo refused; as root, run", err)
        self.assertEqual(installed, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
