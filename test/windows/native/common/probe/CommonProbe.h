#pragma once

// What qv-common-probe.dll offers its tests.

// Message codes of the library's own message table (customer codes: no system text exists).
// Their texts, as stored:
//   TwoLines:      "Line one\r\nLine two.\r\n"
//   OnlyStops:     ". . .\r\n"
//   TabsAndStops:  "Tab\there. \t.\r\n"
//   NoLineBreak:   "No trailing break"
enum ProbeMessage : unsigned long {
    ProbeTwoLines = 0x2000F001UL,
    ProbeOnlyStops = 0x2000F002UL,
    ProbeTabsAndStops = 0x2000F003UL,
    ProbeNoLineBreak = 0x2000F004UL,
};

// Copies SysInfo::getCurrentModulePath() as seen from inside the library into buffer (size in
// characters, terminated) and returns its length, or -1 when it raised or did not fit.
typedef int(__cdecl* ProbeCurrentModulePath)(wchar_t* buffer, int size);
#define QV_PROBE_CURRENT_MODULE_PATH "qvProbeCurrentModulePath"
