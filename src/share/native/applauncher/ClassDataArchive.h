#pragma once

// An archive of the application's classes, which the JVM maps at start instead of loading and
// verifying them: [Application] app.class-data-archive=<A>. Without the property nothing here
// runs or traces. With it, the process that starts the JVM (not the parent on the Windows restart
// road, not a start the runtime made by executing the launcher again) does this:
//
// 1. It describes the start's inputs (ArchiveInputs); their hash <h> names the archive <A>.<h>,
//    so that starts with other inputs keep archives of their own (ArchiveFiles).
// 2. When <A>.<h> is current (ArchiveRecord), the start uses it: -XX:SharedArchiveFile=<A>.<h>
//    (a runtime from 24 on: -XX:AOTCache=<A>.<h>), the log of class-data sharing off, and the
//    [AppCDSJavaOptions] values:
//    Class-data archive "<A>.<h>": using it
// 3. When an attempt to make it was made already (<A>.<h>.state), the start stands aside: one
//    attempt per set of inputs.
// 4. Otherwise the start runs the application as it is and asks the JVM only to record the classes
//    it loads into <A>.<h>.<id>.list (-XX:DumpLoadedClassList),
//    holding <A>.<h>.<id>.claim for its whole life, and starts the launcher again, detached, to
//    make the archive once the start has ended (ArchiveJob, ArchiveMaker):
//    Class-data archive "<A>.<h>": recording in "<A>.<h>.<id>.list"
//
// The JVM of a start never writes an archive, so no failure to write one can change what the
// application prints or returns. Anything that keeps this from working leaves the start as it
// would be without the property and traces:
//    Class-data archive standing aside: <reason>

#include "tstrings.h"

#include <cstddef>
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
    // whole argument list, its first element the launcher's path, its first jvmOptionCount
    // elements the launcher path and JVM options.
    static std::unique_ptr<ClassDataArchive> prepare(const Settings& settings,
                                                     const tstring& jvmLibPath,
                                                     const tstring_array& jvmArgs,
                                                     std::size_t jvmOptionCount);

    ClassDataArchive(const ClassDataArchive&) = delete;
    ClassDataArchive& operator=(const ClassDataArchive&) = delete;
    ~ClassDataArchive();

    // To add after the JVM options.
    const tstring_array& jvmOptions() const { return options; }
    // For a recording start: starts the process that makes the archive after it. When that
    // cannot be started the start records nothing: no options, false.
    bool startMaker();
    // The value of ArchiveJob::requestVariable for that process; empty for a using start.
    const tstring& makerRequest() const { return request; }

    // The options of a start that uses the archive at `path`, of one that records into `list`,
    // and of the making run that makes `made` from that record.
    static tstring_array useArguments(int featureVersion, const tstring& path,
                                      const tstring_array& extra);
    static tstring_array recordArguments(int featureVersion, const tstring& list);
    // A static archive from the class list; from 24 on with the classes linked ahead of time.
    static tstring_array makeArguments(int featureVersion, const tstring& list, const tstring& made,
                                       const tstring_array& extra);

    explicit ClassDataArchive(tstring_array options);

private:
    void dropRecording();

    tstring_array options;
    tstring launcher;
    tstring request;
    tstring_array startFiles;
    std::unique_ptr<CacheFiles::Claim> claim;
};
