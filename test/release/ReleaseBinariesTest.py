#!/usr/bin/env python3
"""Release programs carry nothing of when and where they were built, so that two builds of one
tree give the same bytes: no link time in a Windows image's headers, no build folder path.

usage: ReleaseBinariesTest.py BUILD_DIR PROGRAM...
"""

import struct
import sys
import unittest

BUILD_DIR = None
PROGRAMS = []
EXPORT_DIRECTORY = 0
RESOURCE_DIRECTORY = 2
DEBUG_DIRECTORY = 6


def pe_stamps(image):
    """The time stamps a PE image holds: (where, value); None for a file that is not one."""
    if image[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        return None
    sections, = struct.unpack_from("<H", image, pe + 6)
    stamps = [("file header", struct.unpack_from("<I", image, pe + 8)[0])]
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", image, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    section_table = optional + optional_size
    spans = []
    for i in range(sections):
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", image,
                                                              section_table + 40 * i + 8)
        spans.append((rva, max(virtual_size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    for index, name in ((EXPORT_DIRECTORY, "export directory"),
                        (RESOURCE_DIRECTORY, "resource directory")):
        rva, size = struct.unpack_from("<II", image, directories + 8 * index)
        if size:
            stamps.append((name, struct.unpack_from("<I", image, offset(rva) + 4)[0]))
    rva, size = struct.unpack_from("<II", image, directories + 8 * DEBUG_DIRECTORY)
    for entry in range(size // 28):
        stamps.append((f"debug entry {entry}",
                       struct.unpack_from("<I", image, offset(rva) + 28 * entry + 4)[0]))
    return stamps


def path_forms(path):
    """The build folder as a program might hold it: as is and as Wine's Windows path, in UTF-8
    and UTF-16."""
    windows = "Z:" + path.replace("/", "\\")
    return [form.encode(codec) for form in (path, windows) for codec in ("utf-8", "utf-16-le")]


class ReleaseBinariesTest(unittest.TestCase):
    def test_windows_images_carry_no_link_time(self):
        if not any(p.endswith(".exe") for p in PROGRAMS):
            self.skipTest("no Windows program in this build")
        checked = 0
        for program in PROGRAMS:
            with open(program, "rb") as f:
                stamps = pe_stamps(f.read())
            if stamps is None:
                continue
            checked += 1
            for where, value in stamps:
                self.assertEqual(value, 0, f"{program}: {where} holds the time {value:#x}")
        self.assertGreater(checked, 0)

    def test_programs_hold_no_build_folder_path(self):
        for program in PROGRAMS:
            with open(program, "rb") as f:
                data = f.read()
            for form in path_forms(BUILD_DIR):
                self.assertFalse(form in data, f"{program} holds the build folder {BUILD_DIR}")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD_DIR = sys.argv[1].rstrip("/")
    PROGRAMS = sys.argv[2:]
    del sys.argv[1:]
    unittest.main()
