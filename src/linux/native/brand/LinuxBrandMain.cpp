/*
 * Converts the arguments after the program name from UTF-8 and hands them to runBrandCommand,
 * whose result is the exit code.
 */
#include "BrandCommand.h"
#include "TextOutput.h"

int main(int argc, char** argv) {
    tstring_array args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const tstring text = tstrings::fromUtf8(arg);
        // Empty text from a non-empty argument means the conversion failed; an argument that is
        // itself empty is passed on.
        if (text.empty() && !arg.empty()) {
            stdstreams::error().write("quorvel-brand: argument " + std::to_string(i) +
                                      " is not UTF-8\n");
            return 1;
        }
        args.push_back(text);
    }
    return runBrandCommand(args);
}
