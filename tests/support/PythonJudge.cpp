#include "support/PythonJudge.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pyjudge {

namespace {

bool writeWhole(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && ok;
}

}  // namespace

std::vector<std::string> Run(const std::string& script, const std::string& input)
{
    std::vector<std::string> lines;
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vpn-pyjudge-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return lines;
    }
    std::string scriptPath = dir + "/judge.py";
    std::string inputPath = dir + "/input.txt";
    if (!writeWhole(scriptPath, script) || !writeWhole(inputPath, input)) {
        ADD_FAILURE() << "cannot write the judge's files in " << dir;
    } else {
        // Both paths come from mkdtemp and hold no shell metacharacters.
        std::string command = "python3 '" + scriptPath + "' '" + inputPath + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot start python3";
        } else {
            std::string line;
            int c;
            while ((c = fgetc(pipe)) != EOF) {
                if (c == '\n') {
                    lines.push_back(line);
                    line.clear();
                } else {
                    line += static_cast<char>(c);
                }
            }
            if (!line.empty()) {
                lines.push_back(line);
            }
            int status = pclose(pipe);
            if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ADD_FAILURE() << "python3 judge failed (status " << status << ")";
            }
        }
    }
    unlink(scriptPath.c_str());
    unlink(inputPath.c_str());
    rmdir(dir.c_str());
    return lines;
}

}  // namespace pyjudge
