/*
 * Replaces a file in one step: new content goes to a temporary in the target's own folder, which
 * is then renamed over the target, so a reader of the name finds the old content or the new.
 * Constructing a Replacement resolves links, creates the temporary and arms the signal handlers;
 * write may then be called repeatedly, and commit comes last. Without a successful commit the
 * destructor unlinks the temporary. The handlers find the temporary through one process-wide
 * pointer, so only one Replacement may live at a time.
 */
#include "BrandFiles.h"

#include "ErrorHandling.h"
#include "FileUtils.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The temporary a signal handler removes; only async-signal-safe calls may touch it there.
const char* volatile temporaryForSignals = nullptr;

void removeTemporaryAndEnd(int signal) {
    const char* const path = temporaryForSignals;
    if (path != nullptr) {
        ::unlink(path);
    }
    // The handler was installed to run once: the signal, raised again, ends the process as it
    // would have, once this handler returns.
    ::raise(signal);
}

// While it lives, the ending signals remove the temporary first. A signal the process ignores
// stays ignored. Signals are held from before the temporary exists until the handlers know it.
class SignalGuard {
public:
    SignalGuard() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : endingSignals) {
            sigaddset(&ending, signal);
        }
        sigprocmask(SIG_BLOCK, &ending, &previousMask);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
    ~SignalGuard() {
        // No signal may arrive while handlers and pointer are being put back, or a handler could
        // run with only half of that done.
        sigset_t all;
        sigfillset(&all);
        sigset_t current;
        sigprocmask(SIG_BLOCK, &all, &current);
        // Without arm, previous holds only zeros, and installing those would replace the process's
        // real signal actions.
        if (armed) {
            for (std::size_t i = 0; i != sizeof endingSignals / sizeof *endingSignals; ++i) {
                sigaction(endingSignals[i], &previous[i], nullptr);
            }
        }
        temporaryForSignals = nullptr;
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    }

    void arm(const std::string& temporary) {
        // Only the pointer is kept, so the string must neither change nor die before the
        // destructor clears it.
        temporaryForSignals = temporary.c_str();
        for (std::size_t i = 0; i != sizeof endingSignals / sizeof *endingSignals; ++i) {
            sigaction(endingSignals[i], nullptr, &previous[i]);
            if (previous[i].sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = removeTemporaryAndEnd;
            action.sa_flags = SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            sigaction(endingSignals[i], &action, nullptr);
        }
        armed = true;
        // A signal held since the constructor is delivered here, when its handler can already find
        // the temporary.
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    }

private:
    sigset_t previousMask;
    struct sigaction previous[sizeof endingSignals / sizeof *endingSignals] = {};
    bool armed = false;
};

// An existing target keeps its permission bits. For a new one they come from the umask: 022 gives
// 0777 & ~022 = 0755. The umask can only be read by setting it, hence the two calls; a file
// another thread creates between them would get no mask.
mode_t newFileMode(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
}

std::string readLink(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t size = ::readlink(path.c_str(), &target[0], target.size());
        if (size < 0) {
            brandfiles::refuseFile("follow the link", path, QV_SOURCE_POS);
        }
        // readlink cuts a long target without an error, so a completely filled buffer may hold
        // only part of it: 256 bytes returned for 256 means another try with 512.
        if (static_cast<std::size_t>(size) < target.size()) {
            target.resize(static_cast<std::size_t>(size));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The file a chain of links ends at, which need not exist yet.
std::string followLinks(std::string path) {
    // The limit ends a circle of links. The last of the 40 rounds still has to find something
    // other than a link, so a chain of up to 39 links resolves.
    for (int hops = 0; hops != 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        const std::string target = readLink(path);
        const std::string dir = FileUtils::dirname(path);
        // A relative target counts from the folder of the link, not from the working directory.
        path = target[0] == '/' || dir.empty() ? target : FileUtils::joinPath(dir, target);
    }
    errno = ELOOP;
    brandfiles::refuseFile("follow the link", path, QV_SOURCE_POS);
}

} // namespace

namespace brandfiles {

struct Replacement::State {
    std::string target;
    std::string temporary;
    int fd = -1;
    bool committed = false;
    // Declared last, so it is destroyed first, while the temporary's name that the handler points
    // to still exists. Its constructor blocks the signals before mkstemp runs.
    SignalGuard signals;
};

Bytes read(const tstring& path) {
    return readOpened(std::fopen(path.c_str(), "rb"), path);
}

// A short name, so that a target name near the file system's limit still has a temporary.
Replacement::Replacement(const tstring& path) : state(std::make_unique<State>()) {
    state->target = followLinks(path);
    const std::string dir = FileUtils::dirname(state->target);
    // The temporary must be in the target's folder because rename cannot cross file systems.
    std::string pattern = FileUtils::joinPath(dir.empty() ? std::string(".") : dir, ".qvb-XXXXXX");
    state->fd = ::mkstemp(&pattern[0]);
    if (state->fd < 0) {
        refuseFile("create a file beside", state->target, QV_SOURCE_POS);
    }
    // mkstemp has written the name it chose over the X's, so the pattern is the real path only
    // now.
    state->temporary = pattern;
    state->signals.arm(state->temporary);
    // mkstemp creates the file with mode 0600, which the rename would otherwise carry over to the
    // target.
    if (::fchmod(state->fd, newFileMode(state->target)) != 0) {
        refuseFile("write", state->temporary, QV_SOURCE_POS);
    }
}

Replacement::~Replacement() {
    if (state->fd >= 0) {
        ::close(state->fd);
    }
    if (!state->committed) {
        ::unlink(state->temporary.c_str());
    }
}

void Replacement::write(const Bytes& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(state->fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written counts as a failure too; going on would repeat the loop without
        // progress.
        if (written <= 0) {
            refuseFile("write", state->temporary, QV_SOURCE_POS);
        }
        done += static_cast<std::size_t>(written);
    }
}

void Replacement::commit() {
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(state->fd) != 0) {
        refuseFile("write", state->temporary, QV_SOURCE_POS);
    }
    const int fd = state->fd;
    // Cleared before close, so that the destructor does not close the same number again, even when
    // close fails.
    state->fd = -1;
    if (::close(fd) != 0) {
        refuseFile("write", state->temporary, QV_SOURCE_POS);
    }
    if (std::rename(state->temporary.c_str(), state->target.c_str()) != 0) {
        refuseFile("replace", state->target, QV_SOURCE_POS);
    }
    state->committed = true;
}

const tstring& Replacement::temporaryPath() const {
    return state->temporary;
}

} // namespace brandfiles
