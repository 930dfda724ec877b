#pragma once

// The Linux half of the benchmark support: running a program to its end with its time, exit status
// and peak resident set.

#include "BenchSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// "NAME=value" entries of this process's environment, without the named variables.
inline std::vector<std::string> environmentWithout(const std::vector<std::string>& names) {
    std::vector<std::string> result;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry = *p;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            result.push_back(entry);
        }
    }
    return result;
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

struct Finished {
    double seconds = 0;
    int status = 0;          // as from wait4
    double peakResident = 0; // bytes, the child's ru_maxrss
    std::string output;      // standard output, when captured
    double firstOutput = 0;  // seconds until its first bytes arrived, when captured

    bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    std::string describe() const {
        return WIFEXITED(status) ? format("exit code %d", WEXITSTATUS(status))
                                 : format("signal %d", WTERMSIG(status));
    }
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions; }

private:
    posix_spawn_file_actions_t actions;
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    void reset(int other = -1) {
        if (fd >= 0) {
            close(fd);
        }
        fd = other;
    }

private:
    int fd;
};

namespace detail {
inline void onAlarm(int) {}

// A blocking wait4 that a SIGALRM interrupts, so a hung child cannot stop the benchmark; the
// alarm costs nothing while the child runs, unlike polling.
inline bool waitWithTimeout(pid_t pid, int seconds, int& status, rusage& usage) {
    struct sigaction action {};
    action.sa_handler = onAlarm; // no SA_RESTART: the alarm interrupts wait4
    sigaction(SIGALRM, &action, nullptr);
    alarm(unsigned(seconds));
    pid_t got;
    while ((got = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
        if (alarm(0) == 0) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return false;
        }
        alarm(unsigned(seconds));
    }
    alarm(0);
    if (got < 0) {
        throw systemFailure("wait4");
    }
    return true;
}
} // namespace detail

// Starts the program (args[0] is its argv[0]) with the environment, stdin from /dev/null and
// stderr inherited or discarded; stdout goes to /dev/null or, if captured, into Finished::output.
// The time runs from before posix_spawn (a vfork in glibc) until wait4 has reaped the child.
inline Finished runProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, bool captureOutput,
                           bool discardErrors = false, int timeoutSeconds = 60) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (discardErrors) {
        posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    }
    Fd readEnd, writeEnd;
    if (captureOutput) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw systemFailure("pipe2");
        }
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    }

    Finished run;
    pid_t pid = 0;
    const double start = now();
    const int error =
        posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    if (error != 0) {
        errno = error;
        throw systemFailure("posix_spawn(" + program + ")");
    }
    // Only the child may hold the write end, or the read below never sees the end.
    writeEnd.reset();
    char buffer[4096];
    for (ssize_t got; readEnd.get() >= 0 && (got = read(readEnd.get(), buffer, sizeof buffer));) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw systemFailure("read");
        }
        if (run.output.empty()) {
            run.firstOutput = now() - start;
        }
        run.output.append(buffer, std::size_t(got));
    }
    rusage usage{};
    if (!detail::waitWithTimeout(pid, timeoutSeconds, run.status, usage)) {
        throw std::runtime_error(
            format("%s did not end within %d s", program.c_str(), timeoutSeconds));
    }
    run.seconds = now() - start;
    run.peakResident = double(usage.ru_maxrss) * 1024;
    return run;
}

} // namespace bench
