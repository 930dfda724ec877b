#pragma once

#include "tstrings.h"

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

// Where a raise or a report happened. Refers to static strings only.
struct SourcePosition {
    SourcePosition(const char* file, const char* function, int line)
        : file(file), function(function), line(line) {}

    const char* file;
    const char* function;
    int line;
};

namespace sourcepos {

// The file name of a source path. Either separator may stand in it, whatever the platform: it is
// the compiler host's spelling.
template <class Char> const Char* fileNameOf(const Char* path) {
    const Char* name = path;
    for (const Char* p = path; *p != Char('\0'); ++p) {
        if (*p == Char('\\') || *p == Char('/')) {
            name = p + 1;
        }
    }
    return name;
}

template <class Char, std::size_t N> struct FunctionName { Char text[N]{}; };

constexpr std::size_t length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

constexpr bool matchesAt(const char* s, std::size_t at, const char* what) {
    for (std::size_t i = 0; what[i] != '\0'; ++i) {
        if (s[at + i] != what[i]) {
            return false;
        }
    }
    return true;
}

constexpr bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '>';
}

constexpr std::size_t kAnonymousSize = sizeof("`anonymous-namespace'") - 1;

constexpr bool endsWith(const char* s, std::size_t end, const char* suffix) {
    const std::size_t n = length(suffix);
    return end >= n && matchesAt(s, end - n, suffix);
}

constexpr bool holdsParenthesis(const char* s, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (s[i] == '(') {
            return true;
        }
    }
    return false;
}

// The end of s[begin, end) without a "<...>" that closes it.
constexpr std::size_t withoutTrailingArguments(const char* s, std::size_t begin, std::size_t end) {
    if (end == begin || s[end - 1] != '>') {
        return end;
    }
    int depth = 0;
    for (std::size_t i = end; i > begin; --i) {
        if (s[i - 1] == '>') {
            ++depth;
        } else if (s[i - 1] == '<' && --depth == 0) {
            return i - 1;
        }
    }
    return end;
}

template <class Char>
constexpr std::size_t putName(const char* pretty, std::size_t begin, std::size_t end, Char* out);

// Turns the compiler's name of a lambda inside a function into the qualified name MSVC's
// __FUNCTION__ gives for the function: "`anonymous-namespace'::f". GCC writes
// "{anonymous}::f(int) const::<lambda()>", clang "auto (anonymous namespace)::f(int)::(anonymous
// class)::operator()() const", followed by " [T = void *]" in a template. Both have substituted
// the template arguments already, so only trimming and respelling remain.
// Writes to `out` unless it is null; returns the name's length either way.
template <class Char> constexpr std::size_t qualifyInto(const char* pretty, Char* out) {
    std::size_t begin = 0;
    std::size_t end = length(pretty);
    if (end > 0 && pretty[end - 1] == ']') {
        while (end > 1 && !matchesAt(pretty, end - 2, " [")) {
            --end;
        }
        end = end > 1 ? end - 2 : end;
    }
    for (const char* lambdaSuffix : {"::<lambda()>", "::(anonymous class)::operator()() const"}) {
        if (endsWith(pretty, end, lambdaSuffix)) {
            end -= length(lambdaSuffix);
        }
    }
    // clang's lambda return type.
    if (matchesAt(pretty, 0, "auto ")) {
        begin = sizeof("auto ") - 1;
    }
    // GCC 10 names a lambda in a member of a class template without the member's parameter list,
    // by the template's parameters and then its arguments: "DllFunction<T>::operator T<void*>".
    // The arguments go; the name keeps the parameters.
    if (!holdsParenthesis(pretty, begin, end)) {
        return putName(pretty, begin, withoutTrailingArguments(pretty, begin, end), out);
    }
    // Drop trailing qualifiers (" const", " volatile", " &", " &&", " noexcept").
    while (end > 0 && pretty[end - 1] != ')') {
        --end;
    }
    // Drop the parameter list: the parenthesis that matches the last one.
    if (end > 0) {
        int depth = 0;
        std::size_t i = end;
        while (i > 0) {
            --i;
            if (pretty[i] == ')') {
                ++depth;
            } else if (pretty[i] == '(') {
                if (--depth == 0) {
                    break;
                }
            }
        }
        end = i;
    }
    return putName(pretty, begin, end, out);
}

// Writes pretty[begin, end) to `out` unless it is null, in MSVC's spelling; returns its length.
template <class Char>
constexpr std::size_t putName(const char* pretty, std::size_t begin, std::size_t end, Char* out) {
    std::size_t o = 0;
    const auto put = [out, &o](char c) {
        if (out != nullptr) {
            out[o] = static_cast<Char>(c);
        }
        ++o;
    };
    for (std::size_t i = begin; i < end; ++i) {
        for (const char* spelling : {"{anonymous}", "(anonymous namespace)"}) {
            if (matchesAt(pretty, i, spelling)) {
                const char* anon = "`anonymous-namespace'";
                for (std::size_t k = 0; k < kAnonymousSize; ++k) {
                    put(anon[k]);
                }
                i += length(spelling);
                break;
            }
        }
        if (i >= end) {
            break;
        }
        // MSVC spells pointer types "void *".
        if (pretty[i] == '*' && i > 0 && isIdentChar(pretty[i - 1])) {
            put(' ');
        }
        put(pretty[i]);
    }
    return o;
}

// Sized by a first pass: a buffer sized after the full signature would be mostly zeros, in
// every function that raises or traces, once per character type.
template <class Char, std::size_t Size>
constexpr FunctionName<Char, Size> qualify(const char* pretty) {
    FunctionName<Char, Size> out{};
    qualifyInto(pretty, out.text);
    return out;
}

// One array for each name, however many raises and traces of one function, or of functions of
// one name, use it: a static of its own at each use would repeat the name.
template <class Char, Char... Text> struct PooledName {
    static constexpr Char text[] = {Text..., Char('\0')};
};

template <class Source, std::size_t... I> constexpr const auto* pooled(std::index_sequence<I...>) {
    using Char = typename std::remove_cv<
        typename std::remove_reference<decltype(Source::name().text[0])>::type>::type;
    return PooledName<Char, Source::name().text[I]...>::text;
}

} // namespace sourcepos

// The literal as the text type; __FILE__ and __FUNCTION__ are expanded first.
#define QV_WIDEN(s) QV_T(s)

#if defined(_MSC_VER)
#define QV_FUNCTION_NAME __FUNCTION__
#define QV_WFUNCTION_NAME QV_WIDEN(__FUNCTION__)
#else
#define QV_FUNCTION_NAME_OF_(Char)                                                                 \
    ([]() -> const Char* {                                                                         \
        constexpr std::size_t qvLength =                                                           \
            ::sourcepos::qualifyInto<char>(__PRETTY_FUNCTION__, nullptr);                          \
        static constexpr auto qvName =                                                             \
            ::sourcepos::qualify<Char, qvLength + 1>(__PRETTY_FUNCTION__);                         \
        struct QvSource {                                                                          \
            static constexpr const decltype(qvName)& name() { return qvName; }                     \
        };                                                                                         \
        return ::sourcepos::pooled<QvSource>(std::make_index_sequence<qvLength>());                \
    }())
#define QV_FUNCTION_NAME QV_FUNCTION_NAME_OF_(char)
#define QV_WFUNCTION_NAME QV_FUNCTION_NAME_OF_(tchar)
#endif

#define QV_WFILE QV_WIDEN(__FILE__)

// The position of the statement that uses it.
#define QV_SOURCE_POS ::SourcePosition(__FILE__, QV_FUNCTION_NAME, __LINE__)
