#pragma once
// The result-code name table: one row per module number, each row the
// module's name texts in index order. The rows are generated from
// ResultCodeTable.def, the single place where codes and their texts live.

#include <cstdint>

namespace ZVCAGENT {

struct ErrorTableRow {
    uint32_t count;  // number of name texts; 0 only for the last row
    const char* const* names;  // never null when count > 0
};

// Rows 0x00 to 0x103; row 0x103 is empty.
constexpr uint32_t errorTableRowCount = 260;
extern const ErrorTableRow errorTableInfo[errorTableRowCount];

}  // namespace ZVCAGENT
