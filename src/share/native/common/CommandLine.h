#pragma once

#include "tstrings.h"

// A child's command line, composed so that the child's CommandLineToArgvW gives back exactly the
// program path and arguments it was made from. Pure text: no process is started here.
namespace CommandLine {

// One argument after the program name.
tstring quoteArg(const tstring& arg);
// The program name, which is read without escapes; a path holds no double quote.
tstring quoteProgramName(const tstring& path);
// The program name and every argument, each quoted, with one blank between neighbours.
tstring compose(const tstring& program, const tstring_array& args);

} // namespace CommandLine
