#pragma once

// An archive of the application's classes, which the JVM maps at start instead of loading and
// verifying them: [Application] app.class-data-archive=<A>. Without the property nothing here
// runs or traces. With it, the process that starts the JVM (not the parent on the Windows restart
// road, not a start the runtime made by executing the launcher again) does this:
//
// 1. It describes the start's inputs: the runtime (its `release` file, libjvm and base archive),
//    every class path and module path entry (path, size, modification time; a module path folder
//    by the files in it), the JVM options, the variables the runtime takes options or a class
//    path from, and the java-options of [AppCDSJavaOptions] and [AppCDSGenerateCacheJavaOptions].
// 2. <A> is current when <A>.rec holds those inputs plus <A>'s size, modification time and a hash
//    of its content, and <A> begins as a finished dynamic archive does. Then the start adds
//    -XX:SharedArchiveFile=<A> -Xshare:auto -Xlog:cds*=off and the [AppCDSJavaOptions] values,
//    tracing: Class-data archive "<A>": using it
// 3. Otherwise a dump that an earlier start finished for the same inputs becomes <A> and is used:
//    Class-data archive "<A>": published "<dump>"
//    Dumps whose start still runs are left alone; other leftovers are removed:
//    Class-data archive "<A>": dropped "<dump>"
// 4. Otherwise the start makes one for the next start: it creates <A>'s folder, holds
//    <A>.<id>.claim for its whole life and adds -XX:ArchiveClassesAtExit=<A>.<id>.jsa (a runtime
//    from 19 on: -XX:+AutoCreateSharedArchive -XX:SharedArchiveFile=<A>.<id>.jsa),
//    -Xlog:cds*=off and the [AppCDSGenerateCacheJavaOptions] values:
//    Class-data archive "<A>": making it in "<A>.<id>.jsa"
//    When JLI_Launch returns, the finished dump is published at once (the trace of 3); when the
//    application ends the process inside the JVM (System.exit), the next start publishes it.
//    A finished dump that cannot take <A>'s place is removed:
//    Class-data archive "<A>": not published: <error>
//
// A dump is finished when the JVM that made it is gone (JLI_Launch returned, or the process ended
// and with it its claim) and the file begins with the dynamic archive's magic number, which the
// JVM writes last. Anything that keeps
// this from working leaves the start as it would be without the property and traces:
//    Class-data archive standing aside: <reason>

#include "tstrings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CfgFile;

namespace CacheFiles {
class Claim;
}

class ClassDataArchive {
public:
    // What the configuration asks for; an empty archive path asks for nothing.
    struct Settings {
        // With $USERCACHEDIR not yet expanded.
        tstring archive;
        tstring_array useOptions;
        tstring_array makeOptions;

        static Settings from(const CfgFile& cfgFile);
    };

    // Null when the settings ask for nothing or the archive stands aside. jvmArgs is the Jvm's
    // whole argument list, its first jvmOptionCount elements the launcher path and JVM options.
    static std::unique_ptr<ClassDataArchive> prepare(const Settings& settings,
                                                     const tstring& jvmLibPath,
                                                     const tstring_array& jvmArgs,
                                                     std::size_t jvmOptionCount);

    ClassDataArchive(const ClassDataArchive&) = delete;
    ClassDataArchive& operator=(const ClassDataArchive&) = delete;
    ~ClassDataArchive();

    // To add after the JVM options.
    const tstring_array& jvmOptions() const { return options; }
    // Once JLI_Launch has returned: publishes this start's dump when it is finished.
    void finish();

    // The parts of the decision that need no file system.
    // The feature release of a runtime by its `release` file; 0 when it names none.
    static int runtimeFeatureVersion(const std::string& releaseText);
    // The option that makes a JVM choose class-data sharing itself, or empty.
    static tstring sharingOption(const tstring_array& options);
    // Whether a file's first bytes are those of a finished dynamic archive.
    static bool isFinishedDump(const std::string& start);
    // The record <A>.rec holds for these inputs and an archive of this size, time and content.
    static std::string record(const std::string& inputs, std::uint64_t size, std::int64_t modified,
                              std::uint64_t hash);
    static std::uint64_t contentHash(const std::string& bytes);
    // The options for a start that uses the archive at `path`, or makes one there.
    static tstring_array useArguments(const tstring& path, const tstring_array& extra);
    static tstring_array makeArguments(int featureVersion, const tstring& path,
                                       const tstring_array& extra);

    ClassDataArchive(tstring archive, tstring_array options, std::string inputs);

private:
    tstring archive;
    tstring_array options;
    std::string inputs;
    tstring dump;
    std::unique_ptr<CacheFiles::Claim> claim;
};
