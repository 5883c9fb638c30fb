#pragma once
// Runs an outside program as a judge for a test: the given bytes on its
// standard input, its standard output captured whole. No shell is involved,
// so arguments need no quoting. Input and output pass through files in a
// private temporary directory that is removed afterwards.

#include <string>
#include <vector>

namespace judge {

struct Result {
    int exitStatus = -1;  // -1 when the program could not be run or was killed
    std::string out;
};

// argv[0] is searched in PATH.
Result Run(const std::vector<std::string>& argv, const std::string& input);

// Runs many commands, one per input, from a single shell: far cheaper than
// one spawn from the test process each. Results come in the inputs' order.
std::vector<Result> RunMany(const std::vector<std::vector<std::string>>& argvs,
                            const std::vector<std::string>& inputs);

// True when the program is found in PATH.
bool Available(const std::string& program);

// The system's python3 when it has one (version-manager shims found first in
// PATH can take seconds to start), else "python3" from PATH.
std::string Python();

}  // namespace judge
