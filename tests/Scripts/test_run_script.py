"""scripts/run.sh and the set-up's default build, in a copy of the scripts with cmake, dpkg-query and
the RNNoise fetch replaced by recorders: what a from-source user's run builds before it starts."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"


class RunScript(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        scripts = self.folder / "tree" / "scripts"
        scripts.mkdir(parents=True)
        for name in ("run.sh", "setup.sh", "packages.txt"):
            shutil.copy(SCRIPTS / name, scripts / name)
        self.calls = self.folder / "calls"
        stubs = self.folder / "stubs"
        stubs.mkdir()
        self.stub(scripts / "fetch-rnnoise.sh", "exit 1")
        self.stub(stubs / "dpkg-query", "printf 'install ok installed'")
        self.stub(stubs / "cmake", 'echo "cmake $*" >> "%s"' % self.calls)
        program = self.folder / "tree" / "build" / "bin" / "dorv"
        program.parent.mkdir(parents=True)
        self.stub(program, 'echo "dorv $*" >> "%s"' % self.calls)
        self.environment = dict(os.environ, PATH="%s:%s" % (stubs, os.environ["PATH"]), DORV_BUILD_JOBS="1")

    def stub(self, path, body):
        path.write_text("#!/bin/sh\n" + body + "\n")
        path.chmod(0o755)

    def test_run_builds_the_program_its_browser_host_extension_and_sound_watcher_then_starts_it(self):
        subprocess.run([str(self.folder / "tree" / "scripts" / "run.sh"), "--simulated-system"], check=True,
                       env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        calls = self.calls.read_text().splitlines()
        builds = [call.split() for call in calls if call.startswith("cmake --build build ")]
        self.assertEqual(len(builds), 1, calls)
        targets = builds[0][builds[0].index("--target") + 1:]
        for target in ("dorv", "dorv-browser-host", "dorv_browser_extension", "dorvCameraExtension", "dorv-sound-watch"):
            self.assertIn(target, targets)
        self.assertEqual(calls[-1], "dorv --simulated-system")


if __name__ == "__main__":
    unittest.main()
