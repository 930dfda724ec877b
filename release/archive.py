#!/usr/bin/env python3
"""Writes the release archive, quorvel-launcher-VERSION.zip and .tar.gz, from the files of a
release build, and reads both back before it keeps them.

usage: archive.py --top REPO --build BUILD_DIR --version X.Y.Z --epoch SECONDS --out DIR

BUILD_DIR is what `./dev build` made (bin/ the Windows programs, linux/bin/ the x86-64 Linux ones,
linux-arm64/bin/ the arm64 Linux ones, java/ the activation library). The archives take nothing
from the file system but the files' bytes: names, order, times, modes and owners are fixed here,
so the same files give the same archives on every run and machine with the same Python and zlib.
"""

import argparse
import calendar
import gzip
import hashlib
import io
import os
import sys
import tarfile
import tempfile
import time
import zipfile

# Archive path (below the top folder), the file it comes from, and whether it is a program.
CONTENTS = [
    ("LICENSE", "{top}/LICENSE", False),
    ("PACKAGING.md", "{top}/PACKAGING.md", False),
    ("java/quorvel-launcher-api.jar", "{build}/java/quorvel-launcher-api.jar", False),
    ("linux/quorvel-brand", "{build}/linux/bin/quorvel-brand", True),
    ("linux/quorvel-launcher", "{build}/linux/bin/quorvel-launcher", True),
    ("linux-arm64/quorvel-brand", "{build}/linux-arm64/bin/quorvel-brand", True),
    ("linux-arm64/quorvel-launcher", "{build}/linux-arm64/bin/quorvel-launcher", True),
    ("windows/quorvel-brand.exe", "{build}/bin/quorvel-brand.exe", True),
    ("windows/quorvel-launcher.exe", "{build}/bin/quorvel-launcher.exe", True),
    ("windows/quorvel-launcherw.exe", "{build}/bin/quorvel-launcherw.exe", True),
]
SUMS = "SHA256SUMS"
# The zip format cannot hold a time before 1980, and counts in steps of two seconds.
FIRST_ZIP_TIME = 315532800
# The zip "made by" system whose file modes unzip restores.
UNIX = 3


class ArchiveError(Exception):
    pass


def read_payload(top, build):
    files = {}
    for name, source, program in CONTENTS:
        path = source.format(top=top, build=build)
        try:
            with open(path, "rb") as f:
                files[name] = (f.read(), program)
        except OSError as e:
            raise ArchiveError(f"cannot read {path}: {e.strerror}") from None
    return files


def sha256sums(files):
    # The layout of sha256sum, so that `sha256sum -c SHA256SUMS` checks an unpacked archive.
    return "".join(f"{hashlib.sha256(files[name][0]).hexdigest()}  {name}\n"
                   for name in sorted(files)).encode()


def entries(top_dir, files):
    """Every member, folders first, in name order: (path, bytes or None for a folder, mode)."""
    folders = {top_dir}
    for name in files:
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add(top_dir + "/" + "/".join(parts[:i]))
    result = [(f, None, 0o755) for f in sorted(folders)]
    for name in sorted(files):
        data, program = files[name]
        result.append((f"{top_dir}/{name}", data, 0o755 if program else 0o644))
    return result


def tar_gz(members, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for path, data, mode in members:
            info = tarfile.TarInfo(path)
            info.mtime = epoch
            info.mode = mode
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    out = io.BytesIO()
    # No file name and a fixed time in the gzip header, which would otherwise carry both.
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=epoch, compresslevel=9) as gz:
        gz.write(raw.getvalue())
    return out.getvalue()


def zip_bytes(members, epoch):
    stamp = time.gmtime(epoch)[:6]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for path, data, mode in members:
            if data is None:
                info = zipfile.ZipInfo(path + "/", stamp)
                info.create_system = UNIX
                info.external_attr = (0o040000 | mode) << 16 | 0x10
                z.writestr(info, b"")
                continue
            info = zipfile.ZipInfo(path, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = UNIX
            info.external_attr = (0o100000 | mode) << 16
            z.writestr(info, data, compresslevel=9)
    return out.getvalue()


def read_tar_gz(data):
    found = {}
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        for m in tar.getmembers():
            content = tar.extractfile(m).read() if m.isfile() else None
            found[m.name] = (content, m.mode, m.mtime, m.uid, m.gid)
    return found


def read_zip(data):
    found = {}
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            folder = info.is_dir()
            name = info.filename.rstrip("/") if folder else info.filename
            content = None if folder else z.read(info)
            mtime = calendar.timegm(info.date_time + (0, 0, 0))
            found[name] = (content, (info.external_attr >> 16) & 0o7777, mtime, 0, 0)
    return found


def verify(members, epoch, archive, found):
    """The archive holds exactly the members, with their bytes, modes, time and owner."""
    expected = {path: (data, mode, epoch, 0, 0) for path, data, mode in members}
    missing = sorted(set(expected) - set(found))
    extra = sorted(set(found) - set(expected))
    if missing or extra:
        raise ArchiveError(f"{archive} holds the wrong files: missing {missing}, extra {extra}")
    for path in expected:
        if found[path] != expected[path]:
            raise ArchiveError(f"{archive}: {path} does not read back as written")


def write_archives(top, build, version, epoch, out_dir):
    if epoch < FIRST_ZIP_TIME:
        raise ArchiveError(f"the time {epoch} lies before 1980, which a zip archive cannot hold")
    epoch -= epoch % 2
    base = f"quorvel-launcher-{version}"
    files = read_payload(top, build)
    files[SUMS] = (sha256sums(files), False)
    members = entries(base, files)
    archives = {f"{base}.tar.gz": tar_gz(members, epoch), f"{base}.zip": zip_bytes(members, epoch)}
    verify(members, epoch, f"{base}.tar.gz", read_tar_gz(archives[f"{base}.tar.gz"]))
    verify(members, epoch, f"{base}.zip", read_zip(archives[f"{base}.zip"]))
    os.makedirs(out_dir, exist_ok=True)
    for name, data in archives.items():
        write_whole(os.path.join(out_dir, name), data)
    return sorted(archives)


def write_whole(path, data):
    # Renamed into place when complete: a failed run never leaves half an archive.
    fd, partial = tempfile.mkstemp(prefix=".partial-", dir=os.path.dirname(path))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(partial, 0o644)
        os.replace(partial, path)
    except BaseException:
        os.unlink(partial)
        raise


def main(argv):
    parser = argparse.ArgumentParser(prog="archive.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--top", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    try:
        names = write_archives(args.top, args.build, args.version, args.epoch, args.out)
    except ArchiveError as e:
        print(f"archive.py: {e}", file=sys.stderr)
        return 1
    for name in names:
        print(os.path.join(args.out, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
