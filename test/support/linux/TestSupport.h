#pragma once

// The Linux side of the helpers the test programs share (the Windows one is ../TestSupport.h, with
// the same names): temporary folders with non-ASCII names, whole-file I/O and running a child
// process with a controlled environment and captured output. Texts are the bytes the system
// sees.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tstrings.h"

extern char** environ;

namespace testsupport {

// What the platform's C library writes for "\n" on a standard stream.
constexpr const char* lineBreak = "\n";
// The errno of opening a directory as a file for reading.
constexpr int directoryOpenErrno = EISDIR;
// abort() ends the process by SIGABRT, which runBytes reports as 128 + 6.
constexpr std::uint32_t abortExitCode = 134;
// The system call that sets an environment variable, as error texts name it.
constexpr const char* setEnvCall = "setenv";
// The suffix of an executable's file name.
constexpr const char* exeSuffix = "";
constexpr char dirSeparator = '/';

// The Windows helpers convert between UTF-16 and UTF-8; here the texts are the bytes already.
inline std::string narrow(const std::string& text) {
    return text;
}

inline std::string widen(const std::string& utf8) {
    return utf8;
}

inline std::string envValue(const std::string& name, const std::string& def = "") {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::string(value) : def;
}

// nullopt removes the variable.
inline void setEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

// A variable as the C library's getenv sees it; nullopt removes it.
inline void setRuntimeLibraryEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

// nullopt when the variable is not set.
inline std::optional<std::string> envIfSet(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// What SysInfo::getUserConfigDir reads; the first names the folder itself.
const char* const userConfigDirVariables[] = {"XDG_CONFIG_HOME", "HOME"};

inline std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

inline std::uint32_t currentThreadId() {
    return static_cast<std::uint32_t>(gettid());
}

// The C library's text for an errno value.
inline std::string crtText(int error) {
    return std::strerror(error);
}

inline void removeTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = dir + "/" + name;
            struct stat info;
            if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                removeTree(path);
            } else {
                unlink(path.c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// A fresh folder under $TMPDIR whose name holds non-ASCII characters and a blank; removed with
// its content.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "t") {
        static unsigned counter = 0;
        const std::string base = envValue("TMPDIR", "/tmp");
        for (;;) {
            dir = base + "/quorvel \u00c4\u00f6\u0436-" + tag + "-" + std::to_string(getpid()) +
                  "-" + std::to_string(++counter);
            if (mkdir(dir.c_str(), 0700) == 0) {
                break;
            }
            if (errno != EEXIST) {
                throw std::runtime_error("cannot create a temporary folder");
            }
        }
    }
    ~TempDir() { removeTree(dir); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

inline void makeDirs(const std::string& path) {
    const std::string p = path;
    for (std::size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            mkdir(p.substr(0, i).c_str(), 0755);
        }
    }
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write a test file");
    }
}

inline std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Keeps the mode, so a copied program stays executable.
inline void copyFileOrThrow(const std::string& from, const std::string& to) {
    const std::optional<std::string> bytes = readFile(from);
    if (!bytes) {
        throw std::runtime_error("cannot copy a test file");
    }
    writeFile(to, *bytes);
    struct stat info;
    if (stat(from.c_str(), &info) != 0 || chmod(to.c_str(), info.st_mode) != 0) {
        throw std::runtime_error("cannot copy a test file's mode");
    }
}

// The full path of the running test program.
inline std::string selfPath() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size());
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return std::string(buffer);
}

// The bytes the runtime receives for an argument: the argument's own.
inline std::string runtimeEncoding(const std::string& text) {
    return text;
}

inline bool runtimeEncodingIsLossy() {
    return false;
}

// The address of a function the test program exports by name; null when it exports none.
inline const void* exportedByProgram(const char* name) {
    return dlsym(dlopen(nullptr, RTLD_NOW), name);
}

// The writing end of a FIFO that hands `bytes` to one reader and then closes: a file whose size
// is not known in advance.
class PipeWriter {
public:
    enum End { closes };

    PipeWriter(const std::string& bytes, End) {
        static unsigned counter = 0;
        name = envValue("TMPDIR", "/tmp") + "/qv-cfg-" + std::to_string(getpid()) + "-" +
               std::to_string(++counter);
        if (mkfifo(name.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        writer = std::thread([this, bytes] {
            const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    ~PipeWriter() {
        // Stands in for a reader that never came, so that the writer thread ends.
        const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (reader >= 0) {
            close(reader);
        }
        unlink(name.c_str());
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    const std::string& path() const { return name; }

private:
    std::string name;
    std::thread writer;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
typedef std::map<std::string, std::optional<std::string>> EnvChanges;

struct ProcessResult {
    std::uint32_t exitCode = 0; // the exit status, or 128 + the signal that ended the child
    std::string out;
    std::string err;
    bool timedOut = false;
    pid_t pid = 0;
};

// Runs `program` with `args` (argv[0] is the program unless `argv0` is given) as raw bytes, the
// current environment changed by `env`, stdin from /dev/null or `input`; captures stdout and
// stderr.
inline ProcessResult runBytes(const std::string& program, const std::vector<std::string>& args,
                              const EnvChanges& env = {}, int timeoutMs = 60000,
                              const std::string& currentDir = "",
                              const std::optional<std::string>& argv0 = std::nullopt,
                              const std::string& input = "") {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& change : env) {
        if (change.second) {
            vars[change.first] = *change.second;
        } else {
            vars.erase(change.first);
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& var : vars) {
        envStrings.push_back(var.first + "=" + var.second);
    }
    std::vector<std::string> argStrings;
    argStrings.push_back(argv0.value_or(program));
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);

    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
        pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!currentDir.empty() && chdir(currentDir.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Small inputs only: the pipe holds them whole.
    if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
        throw std::runtime_error("cannot write the child's input");
    }
    close(inPipe[1]);

    ProcessResult result;
    result.pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                        : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return result;
}

// The same under the Windows helpers' name, where the texts are UTF-16.
inline ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const EnvChanges& env = {}, int timeoutMs = 60000,
                                const std::string& currentDir = "") {
    return runBytes(program, args, env, timeoutMs, currentDir);
}

} // namespace testsupport

#include "TestSupportShared.h"

namespace testsupport {

// The system's local time now, independently of the launcher's logger.
inline std::uint64_t localTimeStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm t{};
    localtime_r(&now.tv_sec, &t);
    return timeStamp(unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1), unsigned(t.tm_mday),
                     unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec),
                     unsigned(now.tv_nsec / 1000000));
}

} // namespace testsupport
