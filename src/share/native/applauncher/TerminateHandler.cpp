// Linked into the executables themselves, ahead of the C++ library: GCC's library otherwise
// brings its default handler for std::terminate, whose demangler of exception type names is
// about 50 KB of every launcher, for a path the launcher takes only when it has a fault.
#include "TextOutput.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#if defined(__GLIBCXX__)

#include <cxxabi.h>

namespace {

void writeError(const char* text) {
    stdstreams::error().write(text, std::strlen(text));
}

} // namespace

// The library's own lines, with the type's name as the compiler wrote it.
namespace __gnu_cxx {

void __verbose_terminate_handler() {
    static bool terminating = false;
    if (terminating) {
        writeError("terminate called recursively\n");
        std::abort();
    }
    terminating = true;
    const std::type_info* const type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        writeError("terminate called without an active exception\n");
        std::abort();
    }
    writeError("terminate called after throwing an instance of '");
    writeError(type->name());
    writeError("'\n");
    try {
        throw;
    } catch (const std::exception& e) {
        writeError("  what():  ");
        writeError(e.what());
        writeError("\n");
    } catch (...) {
    }
    std::abort();
}

} // namespace __gnu_cxx

#endif
