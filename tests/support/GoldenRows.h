#pragma once
// A table test's rows against the golden rows kept in its source: with
// VPN_PRINT_LIFE_TABLE set the rows are printed too, to be reviewed and
// pasted in as the new golden rows when a change is meant. A row ends with
// the log lines its step wrote (LoggedSince), so a lost or changed line
// fails it as a wrong state does.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/CapturingLogger.h"

namespace testgolden {

// The records the logger received from the index from on, each as
// " => log <importance> <message>": the message without the function, file
// and line a debug record begins with.
inline std::string LoggedSince(const CapturingLogger& logger, size_t from)
{
    const std::vector<LogRecord> records = logger.Records();
    std::string lines;
    for (size_t i = from; i < records.size(); ++i) {
        std::string text = records[i].text;
        for (const char* head : {"Function: ", "File: ", "Line: "}) {
            if (text.rfind(head, 0) == 0) {
                const size_t end = text.find('\n');
                text = end == std::string::npos ? std::string() : text.substr(end + 1);
            }
        }
        lines += " => log " + std::string(1, records[i].importance) + " " + text;
    }
    return lines;
}

inline void ExpectRows(const std::vector<std::string>& golden, const std::vector<std::string>& rows)
{
    if (std::getenv("VPN_PRINT_LIFE_TABLE") != nullptr) {
        for (const std::string& row : rows) {
            std::printf("%s\n", row.c_str());
        }
    }
    ASSERT_EQ(golden.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(golden[i], rows[i]);
    }
}

}  // namespace testgolden
