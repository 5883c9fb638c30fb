#pragma once
// A table test's rows against the golden rows kept in its source: with
// VPN_PRINT_LIFE_TABLE set the rows are printed too, to be reviewed and
// pasted in as the new golden rows when a change is meant.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testgolden {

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
