/*
 * Checks, byte by byte, the memory block that holds a Jvm's library path, arguments and
 * environment variables, along with the function table that makes it. The usual path is: fill a
 * Jvm, export a handle, ask the table for the size, let it fill a buffer of that size, and close
 * the handle through the table. The block's pointers are absolute addresses into the buffer, so
 * the expected bytes can be worked out only once the buffer exists. Exceptions inside the size and
 * fill functions come back as -1 or null plus a log record.
 */
#include "JvmLauncher.h"

#include "LogCapture.h"
#include "Matchers.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct HandleCloser {
    // The handle goes back through the table it is used with and is not deleted here. unique_ptr
    // skips this call for a null handle, and makes it also when an ASSERT leaves the test early.
    void operator()(void* handle) const { jvmLauncherGetAPI()->closeHandle(handle); }
};
typedef std::unique_ptr<void, HandleCloser> LauncherHandle;

// The bytes a block at `base` must hold, written out field by field with the offsets stated.
class Image {
public:
    explicit Image(const void* base) : base(reinterpret_cast<std::uintptr_t>(base)) {}

    // Adds no padding: it checks that the fields so far end where the next one should start. A
    // wrong length thus shows up at the field concerned and not just as a difference in a long
    // byte list.
    Image& at(std::size_t offset) {
        EXPECT_EQ(offset, bytes.size()) << "layout of the expected image";
        return *this;
    }
    // Pointers are absolute and 8 bytes wide: with base 0x1000, pointer(40) stores 0x1028.
    Image& pointer(std::size_t offset) { return little(base + offset, 8); }
    Image& null() { return little(0, 8); }
    Image& int32(std::int32_t value) { return little(static_cast<std::uint32_t>(value), 4); }
    Image& text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    // Units of the platform's tchar: two bytes on Windows, four on Linux.
    Image& wide(const tstring& s) {
        for (tchar c : s) {
            little(static_cast<std::uint32_t>(c), sizeof(tchar));
        }
        return little(0, sizeof(tchar));
    }

    Bytes bytes;

private:
    Image& little(std::uint64_t value, int size) {
        // Lowest byte first, whatever the machine: 111 in 4 bytes gives 6F 00 00 00.
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
        return *this;
    }

    std::uintptr_t base;
};

void makeExample(Jvm& jvm) {
    jvm.setJvmLibPath(QV_T("D:\\App\\runtime\\bin\\jli.dll"));
    jvm.addArgument(QV_T("D:\\App\\App.exe")).addArgument(QV_T("Main"));
}

Bytes exampleImage(const void* base) {
    Image image(base);
    // The header takes 8 + 4 + 4 + 3 * 8 = 40 bytes: library path, the counts of arguments and
    // variables, then the tables of arguments, variable names and variable values. Without
    // variables the last two pointers are not null but 111, the end of the block.
    image.pointer(40).int32(2).int32(0).pointer(67).pointer(111).pointer(111);
    image.at(40).text("D:\\App\\runtime\\bin\\jli.dll");
    // The library path has 26 characters and a zero, so this table starts at 40 + 27 = 67, not
    // aligned to 8. Two pointers and a closing null take 24 bytes, which puts the first text at
    // 91; its 15 bytes put "Main" at 106.
    image.at(67).pointer(91).pointer(106).null();
    image.at(91).text("D:\\App\\App.exe");
    image.at(106).text("Main");
    image.at(111);
    return image.bytes;
}

Bytes prefix(const Bytes& buffer, std::size_t size) {
    // size must not exceed buffer.size(), or the end iterator lies outside the vector.
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(JvmlLauncherDataTest, ExampleBlockByteByByte) {
    Jvm jvm;
    makeExample(jvm);
    const JvmlLauncherAPI* api = jvmLauncherGetAPI();
    const LauncherHandle handle(jvm.exportLauncher());
    // Stops here on another size, since the buffer and the expected image below are both fixed at
    // 111 bytes.
    ASSERT_EQ(111, api->getJvmlLauncherDataSize(handle.get()));
    Bytes buffer(111);
    ASSERT_EQ(static_cast<void*>(buffer.data()),
              api->initJvmlLauncherData(handle.get(), buffer.data(), 111));
    EXPECT_EQ(exampleImage(buffer.data()), buffer);
}

// 34 bytes with Windows' two-byte tchar, 52 with Linux's four-byte one.
TEST(JvmlLauncherDataTest, OneVariableAddsTwoPointersAndTwoWideTexts) {
    constexpr std::size_t unit = sizeof(tchar);
    // 119 is 111 plus the single pointer of the name table; PATH and its zero add 5 units.
    // Two-byte units give 129 here and 145 for the end, four-byte units 139 and 163. Unlike the
    // argument table, the variable tables have no closing null, so their length comes from the
    // count in the header.
    constexpr std::size_t valuesAt = 119 + 5 * unit;
    constexpr std::size_t end = valuesAt + 8 + 4 * unit;
    Jvm jvm;
    makeExample(jvm);
    jvm.addEnvVariable(QV_T("PATH"), QV_T("X;Y"));
    const JvmlLauncherAPI* api = jvmLauncherGetAPI();
    const LauncherHandle handle(jvm.exportLauncher());
    ASSERT_EQ(int(end), api->getJvmlLauncherDataSize(handle.get()));
    Bytes buffer(end);
    ASSERT_NE(nullptr, api->initJvmlLauncherData(handle.get(), buffer.data(), int(end)));

    Image expected(buffer.data());
    expected.pointer(40).int32(2).int32(1).pointer(67).pointer(111).pointer(valuesAt);
    expected.at(40).text("D:\\App\\runtime\\bin\\jli.dll");
    expected.at(67).pointer(91).pointer(106).null();
    expected.at(91).text("D:\\App\\App.exe");
    expected.at(106).text("Main");
    expected.at(111).pointer(119);
    expected.at(119).wide(QV_T("PATH"));
    expected.at(valuesAt).pointer(valuesAt + 8);
    expected.at(valuesAt + 8).wide(QV_T("X;Y"));
    expected.at(end);
    EXPECT_EQ(expected.bytes, buffer);
}

TEST(JvmlLauncherDataTest, BufferSizeDecidesWhetherAnythingIsWritten) {
    Jvm jvm;
    makeExample(jvm);
    const LauncherHandle handle(jvm.exportLauncher());
    const struct {
        std::int32_t size;
        bool filled;
    } cases[] = {{110, false}, {111, true}, {150, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The buffer is larger than the largest size passed, 150, so a write past the block shows
        // up as a changed marker byte.
        const Bytes untouched(160, 0xAB);
        Bytes buffer = untouched;
        void* const result =
            jvmLauncherGetAPI()->initJvmlLauncherData(handle.get(), buffer.data(), c.size);
        // 110 is one byte short. The refusal has to come before the first write, so the whole
        // buffer must still hold the marker.
        if (!c.filled) {
            EXPECT_EQ(nullptr, result);
            EXPECT_EQ(untouched, buffer);
            continue;
        }
        EXPECT_EQ(static_cast<void*>(buffer.data()), result);
        EXPECT_EQ(exampleImage(buffer.data()), prefix(buffer, 111));
        // The size passed is a limit, not a length to fill: the 160 - 111 = 49 bytes behind the
        // block stay as they were even when 150 were offered.
        EXPECT_EQ(Bytes(49, 0xAB), Bytes(buffer.begin() + 111, buffer.end()));
    }
}

// Windows: the ANSI code page; Linux: UTF-8.
TEST(JvmlLauncherDataTest, ArgumentsAreInTheRuntimeEncodingTheLibraryPathIsUtf8) {
    const tstring arg = QV_T("a\u0f00\u00e9b");
    Jvm jvm;
    jvm.setJvmLibPath(QV_T("C:\\\u0f00\\jli.dll"));
    jvm.addArgument(arg);
    const LauncherHandle handle(jvm.exportLauncher());
    const int size = jvmLauncherGetAPI()->getJvmlLauncherDataSize(handle.get());
    ASSERT_GT(size, 0);
    Bytes buffer(static_cast<std::size_t>(size));
    JvmlLauncherData* block =
        jvmLauncherGetAPI()->initJvmlLauncherData(handle.get(), buffer.data(), size);
    ASSERT_NE(nullptr, block);

    JvmlLauncherData header;
    // The copied pointers still point into buffer, which has to live as long as they are used.
    std::memcpy(&header, block, sizeof header);
    EXPECT_EQ("C:\\\xe0\xbc\x80\\jli.dll", std::string(header.jliLibPath));
    const char* arg0 = nullptr;
    // Copied because the table is not aligned: the path takes 14 bytes and a zero here, so the
    // table starts at 40 + 15 = 55.
    std::memcpy(&arg0, header.jliLaunchArgv, sizeof arg0);

    EXPECT_EQ(testsupport::runtimeEncoding(arg), std::string(arg0));
    // With a lossy encoding the text must really have changed, or the comparison above would say
    // nothing about substitution.
    if (testsupport::runtimeEncodingIsLossy()) {
        EXPECT_NE(testsupport::narrow(arg), std::string(arg0)) << "no substitution happened";
    }
}

TEST(JvmlLauncherDataTest, SizeAndFillAreTraced) {
    Jvm jvm;
    makeExample(jvm);
    const LauncherHandle handle(jvm.exportLauncher());
    Bytes buffer(111);
    // Installed after the Jvm and the handle are made, so that records of those steps stay out of
    // the list.
    testsupport::LogCapture log;
    jvmLauncherGetAPI()->getJvmlLauncherDataSize(handle.get());
    jvmLauncherGetAPI()->initJvmlLauncherData(handle.get(), buffer.data(), 111);
    const tstring fn = QV_T("TRACE `anonymous-namespace'::JliLaunchData::initJvmlLauncherData: ");
    // Filling works out the size again, hence the second "Need" record before the fill is
    // reported.
    EXPECT_EQ((std::vector<tstring>{
                  fn + QV_T("Need 111 bytes for JvmlLauncherData buffer"),
                  fn + QV_T("Need 111 bytes for JvmlLauncherData buffer"),
                  fn + QV_T("Initialized 111 bytes at ") + testsupport::hex16(buffer.data()) +
                      QV_T(" address"),
              }),
              log.lines());
    EXPECT_EQ(QV_T("JvmLauncher.cpp"), log.records().at(0).fileName);
}

// Throws out of the logger when a TRACE record starts with the trigger; keeps everything else.
class ThrowingLog : public testsupport::LogCapture {
public:
    ThrowingLog(const tstring& trigger, bool throwUnknown)
        : trigger(trigger), throwUnknown(throwUnknown) {}
    void append(const LogRecord& record) override {
        // Limited to TRACE so that the ERROR record reporting the exception gets through and is
        // kept. The triggering record is not kept, as the throw comes first.
        if (record.levelName == QV_T("TRACE") &&
            record.message.compare(0, trigger.size(), trigger) == 0) {
            if (throwUnknown) {
                // An int is no std::exception, so only a catch-all handler takes it; the
                // runtime_error below reaches the handler that reports its message.
                throw 42;
            }
            throw std::runtime_error("boom");
        }
        LogCapture::append(record);
    }

private:
    tstring trigger;
    bool throwUnknown;
};

TEST(JvmlLauncherDataTest, TableEntriesReportEveryException) {
    Jvm jvm;
    makeExample(jvm);
    const LauncherHandle handle(jvm.exportLauncher());
    const JvmlLauncherAPI* api = jvmLauncherGetAPI();
    enum Entry { Size, Init };
    // "Need" throws while the size is worked out, "Initialized" once the block has been filled. So
    // initJvmlLauncherData must return null even when the failure comes after the writing.
    const struct {
        Entry entry;
        const tchar* trigger;
        bool unknown;
        const tchar* report;
    } cases[] = {
        {Size, QV_T("Need"), false,
         QV_T(
             "ERROR `anonymous-namespace'::getJvmlLauncherDataSize: Exception with message 'boom' ")
             QV_T("caught")},
        {Size, QV_T("Need"), true,
         QV_T("ERROR `anonymous-namespace'::getJvmlLauncherDataSize: Unknown exception caught")},
        {Init, QV_T("Need"), true,
         QV_T("ERROR `anonymous-namespace'::initJvmlLauncherData: Unknown exception caught")},
        {Init, QV_T("Initialized"), false,
         QV_T("ERROR `anonymous-namespace'::initJvmlLauncherData: Exception with message 'boom' ")
             QV_T("caught")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.report));
        Bytes buffer(111);
        ThrowingLog log(c.trigger, c.unknown);
        if (c.entry == Size) {
            EXPECT_EQ(-1, api->getJvmlLauncherDataSize(handle.get()));
        } else {
            EXPECT_EQ(nullptr, api->initJvmlLauncherData(handle.get(), buffer.data(), 111));
        }
        const std::vector<tstring> lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.report, lines.back());
        EXPECT_EQ(QV_T("JvmLauncher.cpp"), log.records().back().fileName);
    }
}

TEST(JvmlLauncherDataTest, LaunchStopsWhenTheBlockCannotBeMade) {
    Jvm jvm;
    makeExample(jvm);
    std::string error;
    // The throw makes the fill return null, and launch must turn that null into an error of its
    // own before it gets as far as loading a JVM.
    ThrowingLog log(QV_T("Initialized"), false);
    try {
        jvm.launch(LaunchOptions());
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // The line number is matched as digits, so edits to JvmLauncher.cpp do not break this. If
    // launch does not throw, error stays empty and cannot match.
    EXPECT_THAT(error,
                testsupport::FullyMatches("JvmLauncher\\.cpp\\(\\d+\\) at Jvm::launch\\(\\): "
                                          "Failed to create JVM launcher data"));
    for (const tstring& line : log.lines()) {
        EXPECT_EQ(tstring::npos, line.find(QV_T("JVM library"))) << "went on to load the library";
    }
}

TEST(JvmlLauncherDataTest, ClosingReportsNothing) {
    Jvm jvm;
    makeExample(jvm);
    // A raw handle, because the test closes it itself; a LauncherHandle would close it a second
    // time.
    JvmlLauncherHandle live = jvm.exportLauncher();
    testsupport::LogCapture log;
    jvmLauncherGetAPI()->closeHandle(nullptr);
    jvmLauncherGetAPI()->closeHandle(live);
    EXPECT_TRUE(log.records().empty());
}

TEST(JvmlLauncherDataTest, TableIsExportedByName) {
    // The lookup uses the plain name, so the function needs C linkage and must be exported by the
    // program.
    const void* exported = testsupport::exportedByProgram("jvmLauncherGetAPI");
    EXPECT_EQ(reinterpret_cast<const void*>(&jvmLauncherGetAPI), exported);
    EXPECT_EQ(jvmLauncherGetAPI(), jvmLauncherGetAPI());
}

} // namespace
