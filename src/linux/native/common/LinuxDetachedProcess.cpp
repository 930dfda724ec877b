/*
 * Starts a program with one environment variable set, its standard streams on /dev/null and the
 * higher descriptors closed up to a limit, then either leaves it to itself (start) or waits for it
 * up to a timeout (run). Both prepare the environment and the descriptor limit before fork, and
 * the new process ends in execDetached, which never returns. The parent throws on failure, while a
 * child can report only through its exit code.
 */
#include "DetachedProcess.h"

#include "ErrorHandling.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void raise(const char* call, const void* api) {
    // Saved first, because building the message may itself change errno.
    const int error = errno;
    throw makeError(SysError(tstrings::TextBuilder() << call << " failed", api,
                             static_cast<std::uint32_t>(error)),
                    QV_SOURCE_POS);
}

// Only calls that are safe between fork and exec.
[[noreturn]] void execDetached(const char* program, char* const* envp, int maxFd) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        _exit(127);
    }
    // If null is 5, it is copied to 0, 1 and 2 and the loop below closes 5. If it is already one
    // of the three, dup2 onto itself leaves it open.
    for (int fd = 0; fd != 3; ++fd) {
        dup2(null, fd);
    }
    for (int fd = 3; fd < maxFd; ++fd) {
        close(fd);
    }
    char* const argv[] = {const_cast<char*>(program), nullptr};
    execve(program, argv, envp);
    _exit(127);
}

int openFileLimit() {
    const long limit = sysconf(_SC_OPEN_MAX);
    // Bounds the number of close calls: 1024 stays 1024, while -1 (no limit or unknown) and
    // anything above 65536 give 65536.
    return limit <= 0 || limit > 65536 ? 65536 : static_cast<int>(limit);
}

// This process's environment with the variable set, made before the fork: the process may have
// other threads by then (a single instance's server), and setenv is not safe beside them.
class ChildEnvironment {
public:
    ChildEnvironment(const tstring& name, const tstring& value) {
        // The "=" belongs to the comparison: setting FOO drops an inherited FOO=1 but keeps
        // FOOBAR=1.
        const std::string prefix = name + "=";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
                texts.emplace_back(*entry);
            }
        }
        texts.push_back(prefix + value);
        // Pointers are taken only once texts is complete, since growing the vector could move the
        // strings they point into.
        for (std::string& text : texts) {
            pointers.push_back(&text[0]);
        }
        pointers.push_back(nullptr);
    }
    char* const* get() const { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A signal is reported as shells do: SIGKILL (9) gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void sleepMs(long ms) {
    // ms must stay below 1000, as nanosleep rejects a nanosecond part of a full second or more.
    timespec pause{0, ms * 1000000L};
    nanosleep(&pause, nullptr);
}

} // namespace

namespace DetachedProcess {

// Forked twice, so that the start does not keep a child it never waits for; the middle process
// makes the session.
void start(const tstring& program, const tstring& name, const tstring& value) {
    const int maxFd = openFileLimit();
    const ChildEnvironment environment(name, value);
    const pid_t middle = fork();
    if (middle < 0) {
        raise("fork", apiAddress(fork));
    }
    if (middle == 0) {
        setsid();
        const pid_t worker = fork();
        // The middle process leaves at once, so the worker is orphaned and reaped by whichever
        // process adopts it.
        if (worker != 0) {
            _exit(worker < 0 ? 1 : 0);
        }
        execDetached(program.c_str(), environment.get(), maxFd);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // Zero means only that the worker was forked. If its exec fails, it exits with 127 and nobody
    // here sees that.
    if (exitCodeOf(status) != 0) {
        throw makeError("The detached process could not be started", QV_SOURCE_POS);
    }
}

int run(const tstring& program, const tstring& name, const tstring& value, unsigned timeoutMs) {
    const int maxFd = openFileLimit();
    const ChildEnvironment environment(name, value);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        raise("fork", apiAddress(fork));
    }
    if (child == 0) {
        // Ends with the process that waits for it, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come; a changed parent id
        // reveals that.
        if (getppid() != parent) {
            _exit(127);
        }
        execDetached(program.c_str(), environment.get(), maxFd);
    }
    const long stepMs = 10;
    // Counts the requested sleeps, not the clock: with a timeout of 25 the child is polled at 0,
    // 10, 20 and 30, then killed. With 0 it is polled once.
    for (long waited = 0;; waited += stepMs) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            return exitCodeOf(status);
        }
        if (ended < 0 && errno != EINTR) {
            raise("waitpid", apiAddress(waitpid));
        }
        if (waited >= static_cast<long>(timeoutMs)) {
            kill(child, SIGKILL);
            // Reaps the killed child, so no zombie remains; -1 cannot be confused with an exit
            // code, which is never negative.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        sleepMs(stepMs);
    }
}

void lowerPriority() {
    setpriority(PRIO_PROCESS, 0, 19);
}

// Sixteen random bytes become 32 lowercase hex digits, high half first: 0xA7 gives "a7".
std::string randomToken() {
    unsigned char bytes[16];
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        raise("open(/dev/urandom)", apiAddress(open));
    }
    const ssize_t got = read(fd, bytes, sizeof bytes);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        throw makeError("Too few random bytes", QV_SOURCE_POS);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 0xF];
    }
    return token;
}

} // namespace DetachedProcess
