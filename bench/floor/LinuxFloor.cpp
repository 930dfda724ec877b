// The least a launcher must do to start the runtime on Linux: find its own image, load
// lib/runtime/lib/libjli.so by full path and call JLI_Launch. The argument list is the one this
// program was started with, so no configuration is read and no argument is assembled.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace {

typedef int (*JliLaunchFunc)(int, char**, int, const char**, int, const char**, const char*,
                             const char*, const char*, const char*, unsigned char, unsigned char,
                             unsigned char, int);

enum { EXIT_NO_SELF = 89, EXIT_NO_JLI = 90, EXIT_NO_ENTRY = 91 };

// The image root: this program lies in its bin folder.
std::string imageRoot() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
        if (n < 0) {
            return std::string();
        }
        if (std::size_t(n) < path.size()) {
            path.resize(std::size_t(n));
            const std::string bin = path.substr(0, path.rfind('/'));
            return bin.substr(0, bin.rfind('/'));
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string root = imageRoot();
    if (root.empty()) {
        return EXIT_NO_SELF;
    }
    void* const jli = dlopen((root + "/lib/runtime/lib/libjli.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (jli == nullptr) {
        return EXIT_NO_JLI;
    }
    const auto jliLaunch = reinterpret_cast<JliLaunchFunc>(dlsym(jli, "JLI_Launch"));
    if (jliLaunch == nullptr) {
        dlclose(jli);
        return EXIT_NO_ENTRY;
    }
    const int result =
        jliLaunch(argc, argv, 0, nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0);
    dlclose(jli);
    return result;
}
