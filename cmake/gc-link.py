#!/usr/bin/env python3
"""Links a mingw-w64 launcher without the functions nothing calls, and without their unwind data.

Run as the link rule's launcher: gc-link.py <compiler> <link arguments...>. Any other command of
the rule runs unchanged.

With --gc-sections alone, ld 2.40 keeps almost every function: its default script KEEPs .pdata,
and each function's .pdata entry refers to the function. Without that KEEP, ld drops the functions
but leaves their .pdata entries behind, pointing at address 0: no valid function table. So the
launcher is linked twice. The first link, with the KEEP removed, only reports which functions
collection drops. The second, the real one, uses the default script with a /DISCARD/ rule for
those functions and their .pdata and .xdata: every function left has its table entry, and no
entry is left without one. Should a dropped function still be needed (referred to only through
unwind data, which the first link does not follow), the second link fails instead.
"""

import os
import re
import subprocess
import sys
import tempfile

# Referred to only from unwind data; the first link must keep them as the second one will.
PERSONALITY_ROUTINES = ["__gxx_personality_seh0", "__C_specific_handler"]

REMOVED = re.compile(r"removing unused section '(\.text([.$][^'\[]*))(\[[^']*\])?' in file '([^']*)'")


def default_script(compiler):
    linker = subprocess.run([compiler, "-print-prog-name=ld"], check=True, capture_output=True,
                            text=True).stdout.strip()
    verbose = subprocess.run([linker, "--verbose"], check=True, capture_output=True,
                             text=True).stdout
    parts = verbose.split("=" * 50)
    if len(parts) < 3:
        sys.exit("gc-link: no default linker script in the output of %s --verbose" % linker)
    return parts[1].strip("\n") + "\n"


def file_pattern(name):
    """"dir/libx.a(member.o)" as the script's "*libx.a:member.o"; a plain object as "*name"."""
    member = re.fullmatch(r"(.*)\(([^()]*)\)", name)
    if member:
        return "*%s:%s" % (os.path.basename(member.group(1)), member.group(2))
    return "*" + os.path.basename(name)


def output_index(args):
    for i, arg in enumerate(args):
        if arg == "-o" and i + 1 < len(args):
            return i + 1
    return None


def main():
    command = sys.argv[1:]
    out = output_index(command)
    if not command or out is None or "g++" not in os.path.basename(command[0]):
        os.execvp(command[0], command)

    script = default_script(command[0])
    keep_pdata = "KEEP(*(.pdata*))"
    keep_xdata = "KEEP(*(.xdata*))"
    if keep_pdata not in script or keep_xdata not in script:
        sys.exit("gc-link: the default linker script does not keep .pdata and .xdata as expected")

    with tempfile.TemporaryDirectory() as work:
        probe_script = os.path.join(work, "probe.x")
        with open(probe_script, "w") as f:
            f.write(script.replace(keep_pdata, "*(.pdata*)").replace(keep_xdata, "*(.xdata*)"))
        probe = list(command)
        probe[out] = os.path.join(work, "probe.exe")
        probe += ["-Wl,-T," + probe_script, "-Wl,--print-gc-sections"]
        probe += ["-Wl,--require-defined=" + name for name in PERSONALITY_ROUTINES]
        result = subprocess.run(probe, capture_output=True, text=True)
        if result.returncode != 0:
            sys.stderr.write(result.stdout + result.stderr)
            sys.exit("gc-link: the probing link failed")

        rules = []
        for line in result.stderr.splitlines():
            found = REMOVED.search(line)
            if not found:
                continue
            suffix = found.group(2)
            where = file_pattern(found.group(4))
            for kind in (".text", ".pdata", ".xdata"):
                rules.append("    %s(%s%s)\n" % (where, kind, suffix))
        discard = "  /DISCARD/ :\n  {\n" + "".join(sorted(set(rules))) + "  }\n"
        at = script.index("SECTIONS\n{\n") + len("SECTIONS\n{\n")
        final_script = os.path.join(work, "final.x")
        with open(final_script, "w") as f:
            f.write(script[:at] + discard + script[at:])
        sys.exit(subprocess.run(command + ["-Wl,-T," + final_script]).returncode)


if __name__ == "__main__":
    main()
