// Any argument list, composed into the restart road's command line and split again by the tests'
// own reading of the Windows rules, gives back the same list. Input: the program path, then the
// arguments, separated by zero bytes; double quotes are dropped from the path, which cannot hold
// one.
#include "CommandLine.h"

#include "CommandLineSplitter.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> items = fuzzsupport::splitAtZero(data, size);
    tstring program = fuzzsupport::textOf(items.front());
    program.erase(std::remove(program.begin(), program.end(), QV_T('"')), program.end());
    tstring_array args;
    for (std::size_t i = 1; i < items.size(); ++i) {
        args.push_back(fuzzsupport::textOf(items[i]));
    }

    std::vector<tstring> expected{program};
    expected.insert(expected.end(), args.begin(), args.end());
    fuzzsupport::require(testsupport::splitCommandLine(CommandLine::compose(program, args)) ==
                             expected,
                         "the split command line gives back the program and every argument");
    return 0;
}
