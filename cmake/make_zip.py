#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make_zip.py OUT.zip FOLDER: packs FOLDER (and the folder's name) into OUT.zip
so that two runs on the same files give the same bytes: entries in sorted
order, each dated SOURCE_DATE_EPOCH (or 1980-01-01), no extra fields, fixed
permissions."""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_zip.py OUT.zip FOLDER")
    out, folder = sys.argv[1], sys.argv[2]
    if not os.path.isdir(folder):
        sys.exit("make_zip.py: no folder %s" % folder)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip date starts in 1980
    base = os.path.dirname(os.path.abspath(folder))
    paths = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        paths.extend(os.path.join(root, f) for f in sorted(files))
    with zipfile.ZipFile(out + ".tmp", "w") as archive:
        for path in sorted(paths):
            name = os.path.relpath(os.path.abspath(path), base).replace(os.sep, "/")
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
