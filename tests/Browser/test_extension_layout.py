"""The extension as the build lays it out for the browsers (DORV_BROWSER_EXTENSION): the unpacked
Chromium folder and the Firefox add-on file each name icons at 16, 32, 48 and 128 pixels, and hold
every file their manifest names, each icon a PNG of its own size."""
import json
import os
import struct
import unittest
import zipfile
from pathlib import Path

OUT = Path(os.environ.get("DORV_BROWSER_EXTENSION", "build/browser-extension"))


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class ExtensionLayout(unittest.TestCase):
    def layouts(self):
        chromium = OUT / "chromium"
        with zipfile.ZipFile(OUT / "dorv.xpi") as xpi:
            firefox = {name: xpi.read(name) for name in xpi.namelist()}
        return {
            "chromium": lambda name: (chromium / name).read_bytes() if (chromium / name).is_file() else None,
            "firefox": firefox.get,
        }

    def test_each_layout_names_its_icons_and_holds_them_at_their_sizes(self):
        for family, read in self.layouts().items():
            with self.subTest(family):
                manifest = json.loads(read("manifest.json"))
                icons = manifest.get("icons", {})
                self.assertEqual(sorted(icons, key=int), ["16", "32", "48", "128"])
                for size, name in icons.items():
                    data = read(name)
                    self.assertIsNotNone(data, name)
                    self.assertEqual(png_size(data), (int(size), int(size)), name)
                background = manifest["background"]
                for name in background.get("scripts", []) + [background.get("service_worker")]:
                    if name:
                        self.assertIsNotNone(read(name), name)

    def test_the_unpacked_folder_holds_no_folder_to_pick_by_mistake(self):
        # In "Load unpacked", GTK's file dialog completes a typed folder to its only subfolder,
        # and Enter then loads that subfolder, which has no manifest.
        chromium = OUT / "chromium"
        self.assertTrue((chromium / "manifest.json").is_file())
        self.assertEqual([entry.name for entry in chromium.iterdir() if entry.is_dir()], [])


if __name__ == "__main__":
    unittest.main()
