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
EXCEPTION_DIRECTORY = 3
DEBUG_DIRECTORY = 6
CODE_SECTION = 0x20


class PeLayout:
    """Where a PE image's data directories and sections are; None from parse() for a file that is
    not one."""

    @staticmethod
    def parse(image):
        if image[:2] != b"MZ":
            return None
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            return None
        return PeLayout(image, pe)

    def __init__(self, image, pe):
        self.image = image
        self.pe = pe
        sections, = struct.unpack_from("<H", image, pe + 6)
        optional_size, = struct.unpack_from("<H", image, pe + 20)
        optional = pe + 24
        magic, = struct.unpack_from("<H", image, optional)
        self.directories = optional + (112 if magic == 0x20B else 96)
        section_table = optional + optional_size
        # (rva, size, file offset, characteristics)
        self.spans = []
        for i in range(sections):
            virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", image,
                                                                  section_table + 40 * i + 8)
            flags, = struct.unpack_from("<I", image, section_table + 40 * i + 36)
            self.spans.append((rva, max(virtual_size, raw_size), raw, flags))

    def directory(self, index):
        return struct.unpack_from("<II", self.image, self.directories + 8 * index)

    def section_of(self, rva):
        for span in self.spans:
            if span[0] <= rva < span[0] + span[1]:
                return span
        return None

    def offset(self, rva):
        span = self.section_of(rva)
        if span is None:
            raise AssertionError(f"RVA {rva:#x} lies in no section")
        return span[2] + rva - span[0]


def pe_stamps(image):
    """The time stamps a PE image holds: (where, value); None for a file that is not one."""
    layout = PeLayout.parse(image)
    if layout is None:
        return None
    stamps = [("file header", struct.unpack_from("<I", image, layout.pe + 8)[0])]
    for index, name in ((EXPORT_DIRECTORY, "export directory"),
                        (RESOURCE_DIRECTORY, "resource directory")):
        rva, size = layout.directory(index)
        if size:
            stamps.append((name, struct.unpack_from("<I", image, layout.offset(rva) + 4)[0]))
    rva, size = layout.directory(DEBUG_DIRECTORY)
    for entry in range(size // 28):
        stamps.append((f"debug entry {entry}",
                       struct.unpack_from("<I", image, layout.offset(rva) + 28 * entry + 4)[0]))
    return stamps


def function_table_faults(image):
    """What is wrong with a 64-bit image's function table, the one the system unwinds an
    exception by: every entry must cover code, in order, without overlapping the one before,
    and point at unwind data in the image."""
    layout = PeLayout.parse(image)
    rva, size = layout.directory(EXCEPTION_DIRECTORY)
    faults = []
    previous_end = 0
    for entry in range(size // 12):
        begin, end, unwind = struct.unpack_from("<III", image, layout.offset(rva) + 12 * entry)
        code = layout.section_of(begin)
        if begin >= end or code is None or not code[3] & CODE_SECTION or end > code[0] + code[1]:
            faults.append(f"entry {entry} covers no code: {begin:#x}-{end:#x}")
        elif begin < previous_end:
            faults.append(f"entry {entry} at {begin:#x} is out of order or overlaps")
        if layout.section_of(unwind & ~1) is None:
            faults.append(f"entry {entry} has its unwind data outside the image: {unwind:#x}")
        previous_end = max(previous_end, end)
    return faults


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

    # The release launchers are linked without the functions nothing calls, and so without
    # their table entries (cmake/gc-link.py): none may be left behind.
    def test_windows_images_have_a_whole_function_table(self):
        checked = 0
        for program in PROGRAMS:
            with open(program, "rb") as f:
                image = f.read()
            if PeLayout.parse(image) is None:
                continue
            checked += 1
            self.assertEqual(function_table_faults(image)[:5], [], program)
        if checked == 0:
            self.skipTest("no Windows program in this build")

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
