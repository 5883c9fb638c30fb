/*
 * Judges XML by running xmllint with the document on standard input and turning its exit status
 * and output into results.
 */
#include "support/XmlLint.h"

#include "support/ExternalTool.h"

namespace judge {

bool XmlWellFormed(const std::string& document)
{
    return Run({"xmllint", "--noout", "--nonet", "-"}, document).exitStatus == 0;
}

std::vector<std::string> XmlXPathStrings(const std::string& document,
                                         const std::vector<std::string>& expressions)
{
    // Both lists are filled in step: entry i of each serves expression i.
    std::vector<std::vector<std::string>> argvs;
    std::vector<std::string> inputs;
    for (const std::string& expression : expressions) {
        argvs.push_back({"xmllint", "--nonet", "--xpath", "string(" + expression + ")", "-"});
        inputs.push_back(document);
    }
    std::vector<std::string> values;
    for (Result& result : RunMany(argvs, inputs)) {
        if (result.exitStatus != 0) {
            values.push_back("<xmllint failed>");
            continue;
        }
        // xmllint ends the printed string with a line feed of its own.
        if (!result.out.empty() && result.out.back() == '\n') {
            // Only one is removed, so a line feed belonging to the value itself stays.
            result.out.pop_back();
        }
        values.push_back(result.out);
    }
    return values;
}

}  // namespace judge
