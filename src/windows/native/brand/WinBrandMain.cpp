/*
 * Passes the arguments after the program name to runBrandCommand() and returns its result.
 */
#include "BrandCommand.h"

int wmain(int argc, wchar_t** argv) {
    return runBrandCommand(tstring_array(argv + 1, argv + argc));
}
