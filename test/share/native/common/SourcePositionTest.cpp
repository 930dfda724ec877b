/*
 * Checks the file, line and function name that QV_SOURCE_POS records at the place where it is
 * expanded. The helpers below expand it in different kinds of function: free, constructor,
 * destructor, const, static and conversion operator. Each hands its position out by return value,
 * field or pointer, and the tests compare the names with the expected spelling.
 */
#include "ErrorHandling.h"

#include <gtest/gtest.h>

#include <string>

namespace {

SourcePosition freeFunctionInUnnamedNamespace() {
    return QV_SOURCE_POS;
}

} // namespace

namespace SysInfo {
SourcePosition getCommandArgsLike() {
    return QV_SOURCE_POS;
}
} // namespace SysInfo

// The name of this type and of its methods is part of the expected text, so renaming one means
// changing the table below too.
struct Jvm {
    SourcePosition constructed = SourcePosition("", "", 0);
    SourcePosition destroyed = SourcePosition("", "", 0);
    SourcePosition* sink = nullptr;
    Jvm() : constructed(QV_SOURCE_POS) {}
    explicit Jvm(SourcePosition* sink) : sink(sink) {}
    ~Jvm() {
        // A destructor cannot return anything, so the position is written through the pointer. The
        // target must therefore outlive the object.
        if (sink != nullptr) {
            *sink = QV_SOURCE_POS;
        }
    }
    SourcePosition launch() const { return QV_SOURCE_POS; }
    static SourcePosition load(const tchar*, int) { return QV_SOURCE_POS; }
};

template <class T> struct DllFunction {
    operator T() const {
        position = QV_SOURCE_POS;
        return T();
    }
    // Mutable because the conversion operator is const and still has to leave its position behind.
    mutable SourcePosition position = SourcePosition("", "", 0);
};

// GCC 10 (the release builds' compiler) names a lambda in a class template's member by the
// template's parameters only.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 11
const char* const conversionOperatorName = "DllFunction<T>::operator T";
#else
const char* const conversionOperatorName = "DllFunction<void *>::operator void *";
#endif

TEST(SourcePositionTest, FunctionNamesAreQualifiedAsTheLauncherWritesThem) {
    Jvm jvm;
    SourcePosition destroyed("", "", 0);
    { Jvm scoped(&destroyed); }
    // The cast runs the conversion operator. It has to come before the table, which copies
    // fn.position.
    DllFunction<void*> fn;
    (void)static_cast<void*>(fn);

    const struct {
        SourcePosition pos;
        const char* expected;
    } cases[] = {
        {freeFunctionInUnnamedNamespace(), "`anonymous-namespace'::freeFunctionInUnnamedNamespace"},
        {SysInfo::getCommandArgsLike(), "SysInfo::getCommandArgsLike"},
        {jvm.constructed, "Jvm::Jvm"},
        {destroyed, "Jvm::~Jvm"},
        {jvm.launch(), "Jvm::launch"},
        {Jvm::load(nullptr, 0), "Jvm::load"},
        {fn.position, conversionOperatorName},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.expected, c.pos.function);
    }
}

// The macro for the wide name must yield the same qualified name as the narrow form, without
// return type or parameters.
TEST(SourcePositionTest, WideNameMatchesNarrowName) {
    EXPECT_EQ(tstring(QV_T("SourcePositionTest_WideNameMatchesNarrowName_Test::TestBody")),
              tstring(QV_WFUNCTION_NAME));
}

TEST(SourcePositionTest, FileAndLineAreThoseOfTheRaise) {
    int line = 0;
    std::string what;
    try {
        // The number is that of the throw directly below, so no line may be put between the two.
        line = __LINE__ + 1;
        throw makeError("boom", QV_SOURCE_POS);
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    EXPECT_EQ("SourcePositionTest.cpp(" + std::to_string(line) +
                  ") at SourcePositionTest_FileAndLineAreThoseOfTheRaise_Test::TestBody(): boom",
              what);
}
