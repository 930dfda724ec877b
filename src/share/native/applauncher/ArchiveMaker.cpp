/*
 * Makes an archive once the start that recorded for it has ended. make waits for that start's
 * claim, makeAsTheOne takes the archive's lock and leaves when the work is done or was tried, and
 * attempt has the runtime run and publishes what it made. The state file links these processes: it
 * exists from the beginning of an attempt, and its mere presence stops a later one. A
 * runtime_error during the attempt becomes the outcome text, so the cleaning up that follows still
 * happens.
 */
#include "ArchiveMaker.h"

#include "ArchiveFiles.h"
#include "ArchiveJob.h"
#include "ArchiveRecord.h"
#include "ArchiveText.h"
#include "CacheFiles.h"
#include "Log.h"
#include "Thread.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The thread's clock, not std::chrono's: that one brings the thread library's clock into the
// Windows launchers.
std::uint64_t msSince(std::uint64_t start) {
    return Thread::nowMilliseconds() - start;
}

// Null when another process makes it.
std::unique_ptr<CacheFiles::Claim> takeLock(const tstring& path) {
    try {
        if (auto lock = CacheFiles::Claim::take(path)) {
            return lock;
        }
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive: lock refused: " << archivetext::reasonOf(e));
        return nullptr;
    }
    // Nothing was taken: a lock file that exists is another process's, and only a missing one may
    // be created here.
    if (CacheFiles::stamp(path).kind != CacheFiles::Stamp::Missing) {
        return nullptr;
    }
    try {
        return CacheFiles::Claim::create(path, std::string());
    } catch (const std::runtime_error&) {
        // Made by another process since the look.
        return nullptr;
    }
}

// A negative code stands for a run that took too long; with the limit of 300000 ms the text says
// 300 s.
std::string failure(int exitCode) {
    if (exitCode < 0) {
        return "failed: the runtime took longer than " +
               std::to_string(ArchiveMaker::makeTimeoutMs / 1000) + " s";
    }
    return "failed: the runtime ended with exit code " + std::to_string(exitCode);
}

// The state's text once the attempt is over.
std::string attempt(const ArchiveFiles& files, const ArchiveJob& job, const tstring& made,
                    std::uint64_t startEnded, const std::function<int()>& runMake) {
    // Written before the run, so that an attempt whose process dies halfway still counts as tried.
    CacheFiles::writeAtomically(files.state, "making\n");
    // A start that ended before its JVM ran leaves an empty record, from which the runtime would
    // make an archive of its own classes only.
    if (CacheFiles::stamp(files.startFile(job.id, ArchiveFiles::listKind)).size == 0) {
        archivetext::standAside("the start recorded nothing");
    }
    ArchiveFiles::requireRoom(files.configured);
    // Removes an earlier leftover, so that what publish finds at this path comes from this run.
    CacheFiles::remove(made);
    const std::uint64_t makeStart = Thread::nowMilliseconds();
    const int exitCode = runMake();
    const std::uint64_t makeMs = msSince(makeStart);
    if (exitCode != 0) {
        return failure(exitCode);
    }
    ArchiveRecord::publish(made, files.archive, files.record, job.inputs);
    // Read at the archive's own path, because publish has moved the file away from `made`.
    const std::uint64_t size = CacheFiles::stamp(files.archive).size;
    // The first time covers the runtime's run alone, the second also the checks before it and the
    // publishing after it.
    return "made in " + std::to_string(makeMs) + " ms, ready " +
           std::to_string(msSince(startEnded)) + " ms after the start ended, " +
           std::to_string(size) + " bytes";
}

void makeAsTheOne(const ArchiveFiles& files, const ArchiveJob& job, const tstring& made,
                  std::uint64_t startEnded, const std::function<int()>& runMake) {
    const std::unique_ptr<CacheFiles::Claim> lock = takeLock(files.lock);
    if (!lock) {
        QV_TRACE("Class-data archive \"" << files.archive << "\": another process makes it");
        return;
    }
    // Looked at only under the lock, so that no other process can finish an attempt between this
    // look and the run. Any state counts, whether it says "making", a failure or a success.
    if (ArchiveRecord::isCurrent(files.archive, files.record, job.inputs) ||
        CacheFiles::stamp(files.state).kind != CacheFiles::Stamp::Missing) {
        QV_TRACE("Class-data archive \"" << files.archive << "\": made or tried already");
        lock->remove();
        return;
    }
    std::string outcome;
    try {
        outcome = attempt(files, job, made, startEnded, runMake);
    } catch (const std::runtime_error& e) {
        outcome = "failed: " + archivetext::reasonOf(e);
    }
    QV_TRACE("Class-data archive \"" << files.archive << "\": " << outcome);
    // What a failed run left takes the room the state needs on a full disk.
    CacheFiles::remove(made);
    try {
        // Takes the place of "making". A failure here is only traced, since the lock must still be
        // removed below.
        CacheFiles::writeAtomically(files.state, outcome + "\n");
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive \"" << files.archive
                                         << "\": no state written: " << archivetext::reasonOf(e));
    }
    // Removed after the state is written, so that the next holder of the lock finds the outcome.
    lock->remove();
}

} // namespace

namespace ArchiveMaker {

void make(const ArchiveJob& job, const tstring& jobPath, const std::function<int()>& runMake) {
    const ArchiveFiles files(job.configured, job.inputs);
    std::unique_ptr<CacheFiles::Claim> start;
    try {
        // When the wait fails, `start` stays null: no archive is made, but the files are still
        // removed below.
        start = CacheFiles::Claim::await(files.startFile(job.id, ArchiveFiles::claimKind));
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive \"" << files.archive
                                         << "\": not made: " << archivetext::reasonOf(e));
    }
    if (start) {
        // Having the claim means the start has ended, so the present moment serves as its end in
        // the outcome's times.
        makeAsTheOne(files, job, files.startFile(job.id, ArchiveFiles::tmpKind),
                     Thread::nowMilliseconds(), runMake);
    }
    for (const tchar* kind : {ArchiveFiles::tmpKind, ArchiveFiles::listKind}) {
        CacheFiles::remove(files.startFile(job.id, kind));
    }
    CacheFiles::remove(jobPath);
    // The claim goes after the start's other files, and only when this process holds it.
    if (start) {
        start->remove();
    }
    ArchiveFiles::tidy(job.configured);
}

} // namespace ArchiveMaker
