#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make_zip.py OUT.zip FOLDER: packs FOLDER (and the folder's name) into OUT.zip
so that two runs on the same files give the same bytes: entries in sorted
order, each dated SOURCE_DATE_EPOCH (or 1980-01-01), no extra fields, fixed
permissions: rw-r--r--, rwxr-xr-x for a program, whatever the build's umask."""
import os
import sys
import time
import zipfile

# Unix modes in the entries' upper attribute bits; with none, unzip tools
# unpack the files as owner-only.
FILE_MODE = 0o100644
PROGRAM_MODE = 0o100755
UNIX = 3  # the "made by" system that tells unzip to read those bits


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
            info.create_system = UNIX
            mode = PROGRAM_MODE if name.lower().endswith(".exe") else FILE_MODE
            info.external_attr = mode << 16
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
