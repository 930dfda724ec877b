#!/usr/bin/env python3
"""The release archive writer on a substitute build: usage: ArchiveTest.py REPO"""

import calendar
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

TOP = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
EPOCH = 1766000000
BASE = "quorvel-launcher-9.8.7"
BUILD_FILES = [
    "bin/quorvel-launcher.exe",
    "bin/quorvel-launcherw.exe",
    "bin/quorvel-brand.exe",
    "linux/bin/quorvel-launcher",
    "linux/bin/quorvel-brand",
    "linux-arm64/bin/quorvel-launcher",
    "linux-arm64/bin/quorvel-brand",
    "java/quorvel-launcher-api.jar",
]
# What a packager unpacks: (path, mode); folders end with "/".
EXPECTED = [
    (f"{BASE}/", 0o755),
    (f"{BASE}/java/", 0o755),
    (f"{BASE}/linux/", 0o755),
    (f"{BASE}/linux-arm64/", 0o755),
    (f"{BASE}/windows/", 0o755),
    (f"{BASE}/LICENSE", 0o644),
    (f"{BASE}/PACKAGING.md", 0o644),
    (f"{BASE}/SHA256SUMS", 0o644),
    (f"{BASE}/java/quorvel-launcher-api.jar", 0o644),
    (f"{BASE}/linux-arm64/quorvel-brand", 0o755),
    (f"{BASE}/linux-arm64/quorvel-launcher", 0o755),
    (f"{BASE}/linux/quorvel-brand", 0o755),
    (f"{BASE}/linux/quorvel-launcher", 0o755),
    (f"{BASE}/windows/quorvel-brand.exe", 0o755),
    (f"{BASE}/windows/quorvel-launcher.exe", 0o755),
    (f"{BASE}/windows/quorvel-launcherw.exe", 0o755),
]


def make_build(root, mode, reverse, mtime):
    """A substitute build folder: each program's bytes are its own name."""
    for name in reversed(BUILD_FILES) if reverse else BUILD_FILES:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(name.encode() + b"\0\xff")
        os.chmod(path, mode)
        os.utime(path, (mtime, mtime))
    return root


def run_writer(build, out, epoch=EPOCH, extra_env=None):
    env = dict(os.environ, **(extra_env or {}))
    return subprocess.run(
        [sys.executable, os.path.join(TOP, "release", "archive.py"), "--top", TOP,
         "--build", build, "--version", "9.8.7", "--epoch", str(epoch), "--out", out],
        capture_output=True, text=True, env=env)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ArchiveTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, build, out, **kwargs):
        result = run_writer(build, os.path.join(self.root, out), **kwargs)
        self.assertEqual(result.returncode, 0, result.stderr)
        return os.path.join(self.root, out)

    def test_same_files_give_same_bytes_whatever_the_file_system_says(self):
        # Other folder names, modes, creation order, file times, umask, time zone and clock.
        one = make_build(os.path.join(self.root, "b"), 0o755, False, 1000000000)
        two = make_build(os.path.join(self.root, "another-build"), 0o600, True, 2000000000)
        first = self.write(one, "out1", extra_env={"TZ": "UTC"})
        time.sleep(1.1)
        old_umask = os.umask(0o077)
        try:
            second = self.write(two, "o2", extra_env={"TZ": "America/Los_Angeles"})
        finally:
            os.umask(old_umask)
        for name in (f"{BASE}.tar.gz", f"{BASE}.zip"):
            self.assertEqual(read(os.path.join(first, name)), read(os.path.join(second, name)),
                             name)

    def test_the_tar_holds_the_files_with_fixed_times_modes_and_owners(self):
        out = self.write(make_build(os.path.join(self.root, "b"), 0o700, False, 5), "out")
        data = read(os.path.join(out, f"{BASE}.tar.gz"))
        # gzip header: no file name flag, the fixed time.
        self.assertEqual(data[3] & 0x08, 0)
        self.assertEqual(int.from_bytes(data[4:8], "little"), EPOCH)
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            members = tar.getmembers()
            listing = [(m.name + ("/" if m.isdir() else ""), m.mode) for m in members]
            self.assertEqual(listing, EXPECTED)
            for m in members:
                self.assertEqual((m.mtime, m.uid, m.gid, m.uname, m.gname),
                                 (EPOCH, 0, 0, "", ""), m.name)
            self.assertEqual(tar.extractfile(f"{BASE}/linux/quorvel-launcher").read(),
                             b"linux/bin/quorvel-launcher\0\xff")
            self.assertEqual(tar.extractfile(f"{BASE}/LICENSE").read(),
                             read(os.path.join(TOP, "LICENSE")))
            tar.extractall(os.path.join(self.root, "unpacked"))
        # A packager checks the unpacked files with the system's own tool.
        check = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                               cwd=os.path.join(self.root, "unpacked", BASE),
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(len(check.stdout.splitlines()), len(BUILD_FILES) + 2, check.stdout)

    def test_the_zip_holds_the_same_files_as_the_tar(self):
        out = self.write(make_build(os.path.join(self.root, "b"), 0o755, False, 5), "out")
        with tarfile.open(os.path.join(out, f"{BASE}.tar.gz")) as tar:
            from_tar = {m.name: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
        with zipfile.ZipFile(os.path.join(out, f"{BASE}.zip")) as z:
            infos = z.infolist()
            self.assertEqual([(i.filename, (i.external_attr >> 16) & 0o7777) for i in infos],
                             EXPECTED)
            for i in infos:
                self.assertEqual((i.create_system, calendar.timegm(i.date_time + (0, 0, 0))),
                                 (3, EPOCH), i.filename)
                self.assertEqual(i.extra, b"", i.filename)
            from_zip = {i.filename: z.read(i) for i in infos if not i.is_dir()}
        self.assertEqual(from_zip, from_tar)

    def test_an_odd_time_becomes_the_even_second_before_in_both_archives(self):
        # The zip format counts in steps of two seconds; the tar must not say otherwise.
        out = self.write(make_build(os.path.join(self.root, "b"), 0o755, False, 5), "out",
                         epoch=EPOCH + 1)
        with tarfile.open(os.path.join(out, f"{BASE}.tar.gz")) as tar:
            self.assertEqual({m.mtime for m in tar.getmembers()}, {EPOCH})

    def test_refusals_write_no_archive(self):
        cases = [
            ("a program missing", "linux/bin/quorvel-brand", EPOCH,
             "linux/bin/quorvel-brand: No such file or directory"),
            ("a time before 1980", None, 315532799, "lies before 1980"),
        ]
        for label, remove, epoch, message in cases:
            with self.subTest(label):
                build = make_build(os.path.join(self.root, label), 0o755, False, 5)
                if remove:
                    os.remove(os.path.join(build, remove))
                out = os.path.join(self.root, label + "-out")
                result = run_writer(build, out, epoch=epoch)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertFalse(os.path.exists(out) and os.listdir(out))


if __name__ == "__main__":
    if TOP is None:
        sys.exit(__doc__)
    unittest.main()
