#pragma once

#include "tstrings.h"

#include <string>

// What the process that makes an archive is to do, written by the start that records for it into
// a file of its own beside the archive. The process is the launcher itself, started with
// QUORVEL_CLASS_DATA_MAKER="<stage>:<token>:<job file>"; it does anything only when that file,
// in the user's own cache, holds the same random token and names this launcher. A variable alone,
// set by whoever, never turns a start into a making one.
struct ArchiveJob {
    enum Stage { Wait, Make };

    std::string token;
    // The launcher that may do it.
    tstring launcher;
    // The archive path as configured, its macro expanded.
    tstring configured;
    std::string inputs;
    // The recording start's.
    tstring id;
    tstring jvmLib;
    // JLI_Launch's arguments for making the archive from the start's record.
    tstring_array makeArgs;

    std::string serialize() const;
    // Raises when the text is not a whole job.
    static ArchiveJob parse(const std::string& text);

    static const tchar requestVariable[];
    // The variable's value for a process of this stage.
    static tstring request(Stage stage, const std::string& token, const tstring& jobPath);

    // The job a request names, for this launcher; raises when there is none.
    static struct ArchiveRequest take(const tstring& request, const tstring& launcher);
};

struct ArchiveRequest {
    ArchiveJob::Stage stage = ArchiveJob::Wait;
    tstring path;
    ArchiveJob job;
};
