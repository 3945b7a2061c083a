#!/usr/bin/env python3
"""Writes the release's zips and their SHA256SUMS, the same bytes from the same files.

    release_zip.py write DIR ZIP EPOCH NAME...
        DIR/ZIP from DIR/NAME..., in that order, every entry stamped with
        EPOCH (seconds since 1970, UTC); then DIR/SHA256SUMS.
    release_zip.py rewrite DIR ZIP
        DIR/ZIP again from the files beside it (signed programs, say), with the
        names, order and time of the zip that is there; then DIR/SHA256SUMS.

DIR may hold several zips (the user's and VigiloCheck's), which may share
files; each is written on its own.

Nothing of the machine goes into the zip: no owner, no mode read from the
disk, no access or change time, no local time zone (cmake -E tar writes all
four).
SHA256SUMS lists every zip in DIR by name, each followed by those of its
files not listed yet, in the zip's order, then the other files beside them
(BUILDINFO.txt) by name, in the format sha256sum -c reads. Both are written
beside and renamed into place.
Standard library only.
"""

import hashlib
import os
import sys
import time
import zipfile

# The zip format's clock starts in 1980 and counts in local time without a
# zone; the entries carry the epoch's UTC time.
EARLIEST = (1980, 1, 1, 0, 0, 0)


def entry_time(epoch):
    return max(EARLIEST, tuple(time.gmtime(epoch)[:6]))


def write_zip(folder, zip_name, names, date_time):
    path = os.path.join(folder, zip_name)
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in names:
            entry = zipfile.ZipInfo(name, date_time)
            # One mode for every entry, whoever built it with whatever umask:
            # a plain file anyone may read (Explorer reads no Unix modes).
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), "rb") as source:
                archive.writestr(entry, source.read(), compresslevel=9)
    os.replace(partial, path)


def sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def write_sums(folder):
    listed = []
    for zip_name in sorted(name for name in os.listdir(folder) if name.endswith(".zip")):
        with zipfile.ZipFile(os.path.join(folder, zip_name)) as archive:
            entries = [entry.filename for entry in archive.infolist()]
        listed += [zip_name] + [name for name in entries if name not in listed]
    # Then what else lies beside them (BUILDINFO.txt), by name.
    listed += sorted(name for name in os.listdir(folder)
                     if name not in listed + ["SHA256SUMS"] and os.path.isfile(os.path.join(folder, name)))
    lines = [f"{sha256(os.path.join(folder, name))}  {name}\n" for name in listed]
    path = os.path.join(folder, "SHA256SUMS")
    # Written beside and put in place whole, as the zip is: never a half list.
    with open(path + ".new", "w", newline="\n", encoding="ascii") as sums:
        sums.writelines(lines)
    os.replace(path + ".new", path)


def main(argv):
    if len(argv) >= 5 and argv[1] == "write":
        folder, zip_name, epoch, names = argv[2], argv[3], int(argv[4]), argv[5:]
        date_time = entry_time(epoch)
    elif len(argv) == 4 and argv[1] == "rewrite":
        folder, zip_name = argv[2], argv[3]
        with zipfile.ZipFile(os.path.join(folder, zip_name)) as archive:
            entries = archive.infolist()
        names = [entry.filename for entry in entries]
        date_time = entries[0].date_time
    else:
        sys.exit(__doc__)
    if not names:
        sys.exit("release_zip.py: no files to zip")
    write_zip(folder, zip_name, names, date_time)
    write_sums(folder)


if __name__ == "__main__":
    main(sys.argv)
