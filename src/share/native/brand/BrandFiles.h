#pragma once

#include "Bytes.h"
#include "SourcePosition.h"
#include "tstrings.h"

#include <cstdio>
#include <memory>

// The tool's file access, defined by each platform's half.
namespace brandfiles {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Bytes read(const tstring& path);

// The new content of a file, written to a temporary beside it and renamed over it by commit(), so
// that the file either keeps its old bytes or holds all of the new ones; it may be the file just
// read. A symbolic link is followed, as cp follows one: the file it points to gets the content,
// and the temporary lies beside that file. A temporary not committed is removed, also when the
// process ends: on Linux by SIGTERM, SIGINT or SIGHUP (which then end it as before), on Windows in
// any way (Ctrl+C, a closed console, a killed process), since the system deletes it with its last
// handle.
class Replacement {
public:
    explicit Replacement(const tstring& path);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    void write(const Bytes& content);
    void commit();
    const tstring& temporaryPath() const;

    struct State;

private:
    std::unique_ptr<State> state;
};

void replace(const tstring& path, const Bytes& content);

// Shared by both halves: the C runtime's reason, after what was being done to `path`.
[[noreturn]] void refuseFile(const char* doing, const tstring& path, const SourcePosition& pos);
// Every byte of a file the platform opened for reading (null: it could not), which it closes.
Bytes readOpened(std::FILE* file, const tstring& path);

} // namespace brandfiles
