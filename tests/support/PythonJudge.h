#pragma once
// Runs a Python 3 script as an independent judge: the script gets the path
// of a file holding the input text as its first argument and answers on
// standard output. Script and input live in a private temporary directory
// that is removed afterwards.

#include <string>
#include <vector>

namespace pyjudge {

// The output lines of the script (without line feeds). A script that cannot
// be run or exits with a failure adds a GoogleTest failure and the lines
// read so far are returned.
std::vector<std::string> Run(const std::string& script, const std::string& input);

}  // namespace pyjudge
