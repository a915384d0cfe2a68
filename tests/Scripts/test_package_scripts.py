"""The package's build scripts in a copy of the tree: which QML modules' packages the Depends take
(scripts/qml-packages.sh over a small QML folder and sources), and scripts/package.sh stopping
without the RNNoise library (cmake and the fetch replaced by recorders)."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"


def stub(path, body):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(0o755)


class QmlPackages(unittest.TestCase):
    """Modules, each with its package: what the sources import, what those import in turn."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.tree = self.folder / "tree"
        (self.tree / "scripts").mkdir(parents=True)
        shutil.copy(SCRIPTS / "qml-packages.sh", self.tree / "scripts")
        self.lib = self.folder / "lib"
        self.qml = self.lib / "qt6" / "qml"
        self.owners = {}
        # dpkg-query -S answers from the table of owners the test sets up.
        table = self.folder / "owners"
        self.stubs = self.folder / "stubs"
        stub(self.stubs / "dpkg-query", 'shift; for p in "$@"; do grep -F " $p" "%s" | '
             'sed "s/ /: /"; done' % table)
        self.table = table

    def module(self, name, package, qmldir="", files=None):
        folder = self.qml.joinpath(*name.split("."))
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "qmldir").write_text("module %s\n%s" % (name, qmldir))
        for file, text in (files or {}).items():
            (folder / file).write_text(text)
        self.owners[str(folder / "qmldir")] = package
        return folder

    def source(self, path, text):
        file = self.tree / "src" / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)

    def run_script(self, *arguments):
        self.table.write_text("".join("%s %s\n" % (package, path) for path, package in self.owners.items()))
        environment = dict(os.environ, PATH="%s:%s" % (self.stubs, os.environ["PATH"]))
        return subprocess.run([str(self.tree / "scripts" / "qml-packages.sh"), *arguments, str(self.qml)],
                              env=environment, capture_output=True, text=True, timeout=120)

    def test_imports_of_sources_qmldirs_module_files_and_compiled_qml(self):
        self.source("Views/Main.qml", "import QtQuick\nimport QtQuick.Controls as C\nimport Dorv\nItem {}\n")
        self.source("Platform/Panels.cpp", 'component.setData("import QtQuick\\nimport QtQuick.Dialogs\\n");\n')
        self.module("QtQuick", "qml6-module-qtquick", "import QtQml auto\n")
        self.module("QtQml.WorkerScript", "qml6-module-qtqml-workerscript")
        self.module("QtQuick.Controls", "qml6-module-qtquick-controls",
                    "import QtQuick.Controls.impl auto\noptional import QtQuick.Controls.Fusion auto\n"
                    "optional import QtQuick.Controls.macOS auto\n")
        self.module("QtQuick.Controls.impl", "qml6-module-qtquick-controls", "depends QtQuick.Templates auto\n")
        self.module("QtQuick.Templates", "qml6-module-qtquick-templates")
        # A style's own files import another module; one it never loads names a module not here.
        self.module("QtQuick.Controls.Fusion", "qml6-module-qtquick-controls", "Button 6.0 Button.qml\n",
                    {"Button.qml": "import QtQuick.Window\nT.Button {}\n",
                     "Unlisted.qml": "import QtQuick.Particles\n"})
        self.module("QtQuick.Window", "qml6-module-qtquick-window", "", {"Extra.qml": "import QtQuick.Shapes\n"})
        # The dialogs' plugin loads a Qt library whose compiled-in QML imports the folder model.
        dialogs = self.module("QtQuick.Dialogs", "qml6-module-qtquick-dialogs")
        self.module("Qt.labs.folderlistmodel", "qml6-module-qt-labs-folderlistmodel")
        self.shared_library(self.lib / "libQt6FakeDialogsImpl.so.6", "import Qt.labs.folderlistmodel")
        self.shared_library(dialogs / "libdialogsplugin.so", "", needs="libQt6FakeDialogsImpl.so.6")

        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), [
            "qml6-module-qt-labs-folderlistmodel", "qml6-module-qtqml-workerscript", "qml6-module-qtquick",
            "qml6-module-qtquick-controls", "qml6-module-qtquick-dialogs", "qml6-module-qtquick-templates",
            "qml6-module-qtquick-window"])
        modules = [line.split()[0] for line in self.run_script("--modules").stdout.splitlines()]
        self.assertIn("QtQuick.Controls.Fusion", modules)
        self.assertNotIn("QtQuick.Controls.macOS", modules)

    def test_a_module_the_sources_import_that_is_not_installed_fails(self):
        self.source("Views/Main.qml", "import QtQuick\nimport QtQuick.Shapes\nItem {}\n")
        self.module("QtQuick", "qml6-module-qtquick")
        result = self.run_script()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("QtQuick.Shapes", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_a_module_no_package_holds_fails(self):
        self.source("Views/Main.qml", "import QtQuick\n")
        folder = self.module("QtQuick", "qml6-module-qtquick")
        del self.owners[str(folder / "qmldir")]
        result = self.run_script()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no package holds", result.stderr)

    def shared_library(self, path, text, needs=None):
        source = self.folder / (path.name + ".c")
        source.write_text('const char text[] = "%s";\n' % text)
        command = ["cc", "-shared", "-fPIC", "-o", str(path), str(source)]
        if needs:
            command += ["-Wl,--no-as-needed", "-L%s" % self.lib, "-l:%s" % needs]
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(command, check=True, timeout=120)


class PackageScript(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        scripts = self.folder / "tree" / "scripts"
        scripts.mkdir(parents=True)
        shutil.copy(SCRIPTS / "package.sh", scripts)
        self.calls = self.folder / "calls"
        stubs = self.folder / "stubs"
        stub(stubs / "cmake", 'echo "cmake $*" >> "%s"' % self.calls)
        self.fetch = scripts / "fetch-rnnoise.sh"
        self.environment = dict(os.environ, PATH="%s:%s" % (stubs, os.environ["PATH"]), DORV_BUILD_JOBS="1")

    def run_script(self):
        return subprocess.run([str(self.folder / "tree" / "scripts" / "package.sh"), "--build-only"],
                              env=self.environment, capture_output=True, text=True, timeout=120)

    def test_without_the_rnnoise_library_nothing_is_built(self):
        stub(self.fetch, 'echo "RNNoise: could not fetch" >&2; exit 1')
        result = self.run_script()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("RNNoise library is needed", result.stderr)
        self.assertFalse(self.calls.exists())

    def test_the_build_must_have_the_rnnoise_library(self):
        stub(self.fetch, "exit 0")
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        configure = self.calls.read_text().splitlines()[0]
        self.assertIn("-DDORV_REQUIRE_RNNOISE=ON", configure.split())


if __name__ == "__main__":
    unittest.main()
