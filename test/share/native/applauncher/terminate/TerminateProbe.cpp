// Usage: qv-terminate-probe exception | other | none
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

void throws(const char* what) {
    if (std::strcmp(what, "exception") == 0) {
        throw std::runtime_error("b\xC3\xB6om");
    }
    throw 42;
}

// An exception from throws() cannot leave a noexcept function, so std::terminate() runs while it
// is active; "none" gets there with no exception at all.
void failsHard(const char* what) noexcept {
    if (std::strcmp(what, "none") == 0) {
        std::terminate();
    }
    throws(what);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    failsHard(argv[1]);
    return 0;
}
