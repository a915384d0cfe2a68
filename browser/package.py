#!/usr/bin/python3
"""Lays out Dorv's extension for each browser family from this folder.

package.py OUT [HOST_PATH]
  OUT/chromium/   the unpacked extension for Chromium-family browsers
  OUT/firefox/    the same for Firefox, and OUT/dorv.xpi zipped from it
  OUT/hosts/{chromium,mozilla}/com.jqv.dorv.browser_host.json   host manifests naming HOST_PATH
The icons the manifest names are taken from OUT, where the build renders them. Each layout is made
afresh: the unpacked folder holds the manifest's files and no folder.
"""
import json
import shutil
import sys
import zipfile
from pathlib import Path

HOST_NAME = "com.jqv.dorv.browser_host"
GECKO_ID = "dorv@jqv.com"
FILES = ["background.js", "dorved.html", "dorved.js", "dorved.css"]


def chromium_id(manifest):
    import base64
    import hashlib
    digest = hashlib.sha256(base64.b64decode(manifest["key"])).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def main():
    source = Path(__file__).resolve().parent
    out = Path(sys.argv[1])
    host_path = sys.argv[2] if len(sys.argv) > 2 else "/usr/libexec/dorv/dorv-browser-host"
    manifest = json.loads((source / "manifest.json").read_text())

    firefox = dict(manifest)
    firefox.pop("key")
    firefox.pop("minimum_chrome_version")
    firefox["background"] = {"scripts": ["background.js"]}
    firefox["browser_specific_settings"] = {"gecko": {"id": GECKO_ID, "strict_min_version": "115.0"}}

    icons = sorted(set(manifest.get("icons", {}).values()))
    missing = [icon for icon in icons if not (out / icon).is_file()]
    if missing:
        sys.exit("package.py: the icons %s are not rendered in %s" % (", ".join(missing), out))

    for name, content in (("chromium", manifest), ("firefox", firefox)):
        folder = out / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for file in FILES + icons:
            shutil.copyfile(source / file if file in FILES else out / file, folder / file)
        (folder / "manifest.json").write_text(json.dumps(content, indent=2) + "\n")

    with zipfile.ZipFile(out / "dorv.xpi.part", "w", zipfile.ZIP_DEFLATED) as xpi:
        for file in FILES + icons + ["manifest.json"]:
            xpi.write(out / "firefox" / file, file)
    (out / "dorv.xpi.part").replace(out / "dorv.xpi")

    description = "Dorv's browser extension host"
    hosts = {
        "chromium": {"name": HOST_NAME, "description": description, "path": host_path, "type": "stdio",
                     "allowed_origins": ["chrome-extension://%s/" % chromium_id(manifest)]},
        "mozilla": {"name": HOST_NAME, "description": description, "path": host_path, "type": "stdio",
                    "allowed_extensions": [GECKO_ID]},
    }
    for name, content in hosts.items():
        folder = out / "hosts" / name
        folder.mkdir(parents=True, exist_ok=True)
        (folder / (HOST_NAME + ".json")).write_text(json.dumps(content, indent=2) + "\n")


if __name__ == "__main__":
    main()
