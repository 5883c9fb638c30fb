/*
 * Writes script and input to a temporary directory, runs the interpreter on them and splits its
 * standard output into lines.
 */
#include "support/PythonJudge.h"

#include <gtest/gtest.h>

#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"

namespace pyjudge {

std::vector<std::string> Run(const std::string& script, const std::string& input)
{
    std::vector<std::string> lines;
    ScopedTempDir dir;
    const std::string scriptPath = dir.file("judge.py");
    const std::string inputPath = dir.file("input.txt");
    if (!WriteFileBytes(scriptPath, script) || !WriteFileBytes(inputPath, input)) {
        ADD_FAILURE() << "cannot write the judge's files";
        return lines;
    }
    judge::Result result = judge::Run({judge::Python(), scriptPath, inputPath}, "");
    std::string line;
    for (char c : result.out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line that lacks its line feed: "a\n\nb" gives "a", "" and "b", while "a\n"
    // gives only "a".
    if (!line.empty()) {
        lines.push_back(line);
    }
    // Checked after the split, so the caller still gets the output of a failed script.
    if (result.exitStatus != 0) {
        ADD_FAILURE() << "python3 judge failed (status " << result.exitStatus << ")";
    }
    return lines;
}

}  // namespace pyjudge
