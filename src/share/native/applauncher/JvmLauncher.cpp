/*
 * Gathers the library path, arguments and environment variables of a JVM start and passes them to
 * the runtime's JLI_Launch as one flat block of memory. Configuration sections become arguments in
 * a fixed order, JVM options before the main class and its arguments, and jvmOptionCount marks the
 * border so that later code can still insert options there. launch() exports a snapshot behind an
 * opaque handle; the C function table measures that snapshot and then fills a caller's buffer by
 * running the same code twice. The table's functions report exceptions and return a failure value,
 * while launch() throws.
 */
#include "JvmLauncher.h"

#include "CfgFile.h"
#include "Dll.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncherLib.h"
#include "Log.h"
#include "SysInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fills the block front to back; with a null block it only counts the bytes.
class BlockCursor {
public:
    // Starts past the header, whose room is thus counted in both passes; its fields are written
    // last, once the addresses they hold are known.
    explicit BlockCursor(JvmlLauncherData* block)
        : base(reinterpret_cast<char*>(block)), offset(sizeof(JvmlLauncherData)) {}

    std::size_t size() const { return offset; }

    // Returns where the string and its terminator went.
    template <class Char> Char* putString(const std::basic_string<Char>& text) {
        // The address is taken before the offset moves on. "ab" advances it by 3 bytes as char and
        // by 6 with a two-byte character type, terminator included.
        Char* const at = reinterpret_cast<Char*>(here());
        const std::size_t bytes = (text.size() + 1) * sizeof(Char);
        if (base != nullptr) {
            std::memcpy(at, text.c_str(), bytes);
        }
        offset += bytes;
        return at;
    }

    // Only sets the room aside: its entries hold whatever the buffer held until putEntry writes
    // them.
    template <class Char> Char** reserveArray(std::size_t entries) {
        Char** const at = reinterpret_cast<Char**>(here());
        offset += entries * sizeof(Char*);
        return at;
    }

    // No alignment anywhere in the block, so entries are written bytewise.
    template <class Char> void putEntry(Char** array, std::size_t index, const Char* value) {
        if (base != nullptr) {
            std::memcpy(reinterpret_cast<char*>(array) + index * sizeof value, &value,
                        sizeof value);
        }
    }

    // The pointers come first and their strings follow. With 8-byte pointers, the char strings "a"
    // and "bc" reserved at offset H take 16 bytes for the array, then start at H+16 and H+18, and
    // the cursor ends at H+21.
    template <class Char> Char** putStringArray(const std::vector<std::basic_string<Char>>& texts) {
        Char** const array = reserveArray<Char>(texts.size());
        for (std::size_t i = 0; i != texts.size(); ++i) {
            putEntry(array, i, putString(texts[i]));
        }
        return array;
    }

private:
    // Null throughout a counting pass, so the addresses the put methods return then are
    // placeholders that must not be read through.
    char* here() const { return base == nullptr ? nullptr : base + offset; }

    char* const base;
    std::size_t offset;
};

// A snapshot of a Jvm in the text forms the runtime wants.
class JliLaunchData {
public:
    std::string jliLibPath;
    std::vector<std::string> args;
    // Parallel to envVarValues: the block carries a single count for both, so they must have equal
    // length.
    tstring_array envVarNames;
    tstring_array envVarValues;

    // Fills the block when it is not null; returns the size either way.
    std::int32_t initJvmlLauncherData(JvmlLauncherData* block) const {
        BlockCursor cursor(block);
        char* const libPath = cursor.putString(jliLibPath);
        // One entry more than there are arguments, for the null pointer that ends an argv;
        // jliLaunchArgc below leaves it out.
        char** const argv = cursor.reserveArray<char>(args.size() + 1);
        cursor.putEntry<char>(argv, args.size(), nullptr);
        for (std::size_t i = 0; i != args.size(); ++i) {
            cursor.putEntry(argv, i, cursor.putString(args[i]));
        }
        tchar** const names = cursor.putStringArray(envVarNames);
        tchar** const values = cursor.putStringArray(envVarValues);

        // The table passes sizes as 32-bit integers. The table's fill function measures before it
        // writes, so a block that is too large throws there while the buffer is still untouched.
        if (cursor.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw makeError(tstrings::TextBuilder() << "JvmlLauncherData buffer of "
                                                    << cursor.size() << " bytes is too large",
                            QV_SOURCE_POS);
        }
        const std::int32_t size = static_cast<std::int32_t>(cursor.size());
        if (block == nullptr) {
            QV_TRACE("Need " << size << " bytes for JvmlLauncherData buffer");
            return size;
        }
        JvmlLauncherData header;
        header.jliLibPath = libPath;
        header.jliLaunchArgc = static_cast<std::int32_t>(args.size());
        header.envVarCount = static_cast<std::int32_t>(envVarNames.size());
        header.jliLaunchArgv = argv;
        header.envVarNames = names;
        header.envVarValues = values;
        // Goes into the room the cursor skipped at the start. The pointers in it are absolute, so
        // a filled block is valid only at this address and cannot be moved or copied elsewhere as
        // plain bytes.
        std::memcpy(block, &header, sizeof header);
        QV_TRACE("Initialized " << size << " bytes at " << block << " address");
        return size;
    }
};

// Valid only for a handle that came from Jvm::exportLauncher and has not been closed: the cast
// relies on the pointer having been a JliLaunchData.
const JliLaunchData& launchDataOf(JvmlLauncherHandle handle) {
    return *static_cast<const JliLaunchData*>(handle);
}

// Takes ownership back from the handle, and the snapshot is deleted as the try block ends. A null
// handle does nothing; any other may be closed only once.
void closeHandle(JvmlLauncherHandle handle) {
    try {
        const std::unique_ptr<JliLaunchData> owner(static_cast<JliLaunchData*>(handle));
    } catch (const std::runtime_error& e) {
        reportError(QV_SOURCE_POS, e);
    } catch (...) {
        reportUnknownError(QV_SOURCE_POS);
    }
}

// Runs the fill without a block. Exceptions must not leave through the C table, so failure is -1,
// which no real size can be, as the header alone makes it positive.
std::int32_t getJvmlLauncherDataSize(JvmlLauncherHandle handle) {
    try {
        return launchDataOf(handle).initJvmlLauncherData(nullptr);
    } catch (const std::runtime_error& e) {
        reportError(QV_SOURCE_POS, e);
    } catch (...) {
        reportUnknownError(QV_SOURCE_POS);
    }
    return -1;
}

JvmlLauncherData* initJvmlLauncherData(JvmlLauncherHandle handle, void* buffer,
                                       std::int32_t bufferSize) {
    try {
        const JliLaunchData& data = launchDataOf(handle);
        // Measured again rather than trusting the caller's size; a negative size, such as a failed
        // measurement passed on, is refused here too.
        if (bufferSize < data.initJvmlLauncherData(nullptr)) {
            return nullptr;
        }
        JvmlLauncherData* const block = static_cast<JvmlLauncherData*>(buffer);
        data.initJvmlLauncherData(block);
        return block;
    } catch (const std::runtime_error& e) {
        reportError(QV_SOURCE_POS, e);
    } catch (...) {
        reportUnknownError(QV_SOURCE_POS);
    }
    return nullptr;
}

// Initialized by position, so the order has to match the members of JvmlLauncherAPI.
const JvmlLauncherAPI launcherApi = {closeHandle, getJvmlLauncherDataSize, initJvmlLauncherData};

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// The result points into the map, so callers can move the values out; it lasts as long as the
// map's entry. Null when the key is absent.
CfgFile::PropertyMap::value_type* findProperty(CfgFile::PropertyMap& section,
                                               const CfgFile::PropertyKey& key) {
    const auto it = section.find(key);
    return it == section.end() ? nullptr : &*it;
}

} // namespace

// The table has static storage: callers keep the pointer as long as they like and free nothing.
extern "C" const JvmlLauncherAPI* jvmLauncherGetAPI(void) {
    return &launcherApi;
}

Jvm::Jvm() {
    QV_TRACE("Jvm(" << this << ")::Jvm()");
}

Jvm::~Jvm() {
    QV_TRACE("Jvm(" << this << ")::~Jvm()");
}

Jvm& Jvm::setJvmLibPath(const tstring& path) {
    jvmLibPath = path;
    return *this;
}

// Order matters: what is added before initFromConfigFile counts among the launcher path and JVM
// options, what is added after it lands behind the main class as an application argument.
Jvm& Jvm::addArgument(tstring arg) {
    args.push_back(std::move(arg));
    return *this;
}

// Fills both lists together, which keeps a name and its value at the same index.
Jvm& Jvm::addEnvVariable(const tstring& name, const tstring& value) {
    envVarNames.push_back(name);
    envVarValues.push_back(value);
    return *this;
}

Jvm& Jvm::setClassDataArchive(ClassDataArchive::Settings settings) {
    classDataArchive = std::move(settings);
    return *this;
}

Jvm& Jvm::setSingleInstanceId(tstring id) {
    singleInstanceId = std::move(id);
    return *this;
}

Jvm& Jvm::initFromConfigFile(const CfgFile& cfgFile) {
    return initFromConfigFile(cfgFile.sectionProperties(CfgFile::secApplication),
                              cfgFile.sectionProperties(CfgFile::secJavaOptions),
                              cfgFile.sectionProperties(CfgFile::secArgOptions));
}

Jvm& Jvm::initFromConfigFile(CfgFile&& cfgFile) {
    return initFromConfigFile(cfgFile.takeSectionProperties(CfgFile::secApplication),
                              cfgFile.takeSectionProperties(CfgFile::secJavaOptions),
                              cfgFile.takeSectionProperties(CfgFile::secArgOptions));
}

// The maps are this call's own, so every value moves on instead of being copied.
Jvm& Jvm::initFromConfigFile(CfgFile::PropertyMap app, CfgFile::PropertyMap javaOptions,
                             CfgFile::PropertyMap argOptions) {
    // One option: the JVM keeps only the last of several.
    if (auto* modulePath = findProperty(app, CfgFile::propAppModulePath)) {
        addArgument(QV_T("--module-path"))
            .addArgument(CfgFile::joinedValues(std::move(*modulePath)));
    }
    if (auto* classPath = findProperty(app, CfgFile::propAppClasspath)) {
        addArgument(QV_T("-classpath")).addArgument(CfgFile::joinedValues(std::move(*classPath)));
    }
    if (auto* splash = findProperty(app, CfgFile::propAppSplash)) {
        const tstring splashPath = CfgFile::lastValue(std::move(*splash));
        // A missing image costs only the splash screen: the start goes on with a warning.
        if (FileUtils::pathExists(splashPath)) {
            addArgument(QV_T("-splash:") + splashPath);
        } else {
            QV_WARNING("Splash property ignored. File \"" << splashPath << "\" not found");
        }
    }
    if (auto* options = findProperty(javaOptions, CfgFile::propJavaOptions)) {
        for (tstring& value : options->second) {
            addArgument(std::move(value));
        }
    }
    // Placed after the configured options, because the JVM keeps the last of several definitions
    // of one system property.
    addArgument(QV_T("-Dquorvel.app-path=") + SysInfo::getProcessModulePath());
    // Tells the library it runs in an instance.
    if (auto* instance = findProperty(app, CfgFile::propAppSingleInstance)) {
        addArgument(QV_T("-Dquorvel.single-instance=") +
                    CfgFile::lastValue(std::move(*instance)));
    }
    // Closes the option part. With launcher, -classpath, a.jar and the app-path property added so
    // far, the count is 4, and index 4 is where exportLauncher inserts further options.
    jvmOptionCount = args.size();
    if (auto* mainModule = findProperty(app, CfgFile::propAppMainModule)) {
        addArgument(QV_T("-m")).addArgument(CfgFile::lastValue(std::move(*mainModule)));
    }
    if (auto* mainClass = findProperty(app, CfgFile::propAppMainClass)) {
        addArgument(CfgFile::lastValue(std::move(*mainClass)));
    }
    if (auto* mainJar = findProperty(app, CfgFile::propAppMainJar)) {
        addArgument(QV_T("-jar")).addArgument(CfgFile::lastValue(std::move(*mainJar)));
    }
    // Has to come last: the java launcher hands everything after the main module, class or jar to
    // the application.
    if (auto* arguments = findProperty(argOptions, CfgFile::propArguments)) {
        for (tstring& value : arguments->second) {
            addArgument(std::move(value));
        }
    }
    return *this;
}

void Jvm::setEnvVariables() const {
    for (std::size_t i = 0; i != envVarNames.size(); ++i) {
        SysInfo::setEnvVariable(envVarNames.at(i), envVarValues.at(i));
    }
}

// Looks at the option part only, so an application argument that happens to begin with -splash:
// does not count.
bool Jvm::isWithSplash() const {
    const auto optionsEnd = args.begin() + static_cast<std::ptrdiff_t>(jvmOptionCount);
    return std::any_of(args.begin(), optionsEnd, [](const tstring& arg) {
        return tstrings::startsWith(arg, QV_T("-splash:"));
    });
}

JvmlLauncherHandle Jvm::exportLauncher() const {
    return exportLauncher(tstring_array());
}

// Inserts the extra options between the JVM options and the main class; behind the main class they
// would reach the application instead. With arguments launcher, -Xmx1g, Main, x and a count of 2,
// an extra -Xshare:auto gives launcher, -Xmx1g, -Xshare:auto, Main, x. The Jvm itself stays
// unchanged.
JvmlLauncherHandle Jvm::exportLauncher(const tstring_array& moreJvmOptions) const {
    auto data = std::make_unique<JliLaunchData>();
    data->jliLibPath = tstrings::toUtf8(jvmLibPath);
    const auto add = [&data](const tstring& arg) {
        data->args.push_back(tstrings::toRuntimeEncoding(arg));
    };
    // The bound keeps the iterator within the list; a count beyond its end would put the extra
    // options last.
    const auto optionsEnd =
        args.begin() + static_cast<std::ptrdiff_t>(std::min(jvmOptionCount, args.size()));
    std::for_each(args.begin(), optionsEnd, add);
    std::for_each(moreJvmOptions.begin(), moreJvmOptions.end(), add);
    std::for_each(optionsEnd, args.end(), add);
    data->envVarNames = envVarNames;
    data->envVarValues = envVarValues;
    // Ownership passes to the handle, and the table's closeHandle is what deletes the snapshot.
    return data.release();
}

void Jvm::launch(const LaunchOptions& options) const {
    // Kept in the function's outermost scope because a recording start must hold its claim while
    // the JVM runs; destroying it earlier would let the claim go.
    std::unique_ptr<ClassDataArchive> archive =
        ClassDataArchive::prepare(classDataArchive, jvmLibPath, args, jvmOptionCount);
    // Settled before the arguments are exported, so that a start whose maker did not start gets no
    // recording options and runs as if no archive were configured.
    if (archive && !archive->startMaker()) {
        archive.reset();
    }
    // Must outlive startJvm, since the argument and environment pointers it passes on lie inside
    // this block.
    const std::unique_ptr<JvmlLauncherData, FreeDeleter> data(createJvmlLauncherData(
        jvmLauncherGetAPI(), exportLauncher(archive ? archive->jvmOptions() : tstring_array()),
        nullptr, options.debugOutput));
    if (!data) {
        throw makeError("Failed to create JVM launcher data", QV_SOURCE_POS);
    }
    QV_TRACE("JVM library: \"" << jvmLibPath << "\"");
    // The Dll is a temporary: only the function's own reference lives through the call.
    const DllFunction<void*> jliLaunch(Dll(jvmLibPath), QV_T("JLI_Launch"));
    const JliLaunchFunc launchFunc = reinterpret_cast<JliLaunchFunc>(static_cast<void*>(jliLaunch));
    const int result = startJvm(data.get(), launchFunc, options);
    if (result != 0) {
        throw makeError("Failed to launch JVM", QV_SOURCE_POS);
    }
}
