#pragma once

#include "tstrings.h"

#include <cstddef>
#include <string>

// What a class-data archive depends on, described as one text: the runtime (its `release` file,
// libjvm and base archive), every class path and module path entry (path, size, modification
// time; a module path folder by the files in it), the JVM options, the variables the runtime
// takes options or a class path from, and the java-options of both archive sections. Two starts
// may share an archive exactly when their texts are equal.
class ArchiveInputs {
public:
    // Raises, with the reason as its message, when the start cannot have an archive. jvmArgs is
    // the Jvm's whole argument list, its first jvmOptionCount elements the launcher path and the
    // JVM options.
    static ArchiveInputs describe(const tstring& jvmLibPath, const tstring_array& jvmArgs,
                                  std::size_t jvmOptionCount, const tstring_array& useOptions,
                                  const tstring_array& makeOptions);

    const std::string& text() const { return inputs; }
    int featureVersion() const { return version; }

    // The feature release of a runtime by its `release` file; 0 when it names none.
    static int runtimeFeatureVersion(const std::string& releaseText);
    // The option that makes a JVM choose class-data sharing itself, or empty.
    static tstring sharingOption(const tstring_array& options);

private:
    ArchiveInputs(std::string inputs, int version) : inputs(std::move(inputs)), version(version) {}

    std::string inputs;
    int version;
};
