// Builds ZVCAGENT::errorTableInfo from ResultCodeTable.def, so the texts
// live in one place and the rows cannot drift from the named constants.

#include "Common/Logging/ErrorTableInfo.h"

#include <cstddef>

namespace ZVCAGENT {
namespace {

// First pass: one array of texts per module row.
#define RC_MODULE(module, name) const char* const kNames_##name[] = {
#define RC_CODE(module, index, symbol, text) text,
#define RC_TEXT(module, index, text) text,
#define RC_END(module, name) \
    }                        \
    ;
#define RC_PLACEHOLDER(module) const char* const kPlaceholder_##module[] = {"DUMMY_ERROR_NOT_IMPLEMENTED"};
#define RC_EMPTY(module)
#include "Common/Logging/ResultCodeTable.def"
#undef RC_MODULE
#undef RC_CODE
#undef RC_TEXT
#undef RC_END
#undef RC_PLACEHOLDER
#undef RC_EMPTY

// The row array is indexed by module number, so the .def must list every
// module once, in order, and each row's entries by consecutive index.
struct TableStep {
    long module;
    long index;  // -1 opens a row
};

constexpr TableStep kSteps[] = {
#define RC_MODULE(module, name) {module, -1},
#define RC_CODE(module, index, symbol, text) {module, index},
#define RC_TEXT(module, index, text) {module, index},
#define RC_END(module, name)
#define RC_PLACEHOLDER(module) {module, -1},
#define RC_EMPTY(module) {module, -1},
#include "Common/Logging/ResultCodeTable.def"
#undef RC_MODULE
#undef RC_CODE
#undef RC_TEXT
#undef RC_END
#undef RC_PLACEHOLDER
#undef RC_EMPTY
};

constexpr bool StepsAreInOrder()
{
    long row = -1;
    long next = 0;
    for (const TableStep& step : kSteps) {
        if (step.index < 0) {
            if (step.module != row + 1)
                return false;
            row = step.module;
            next = 0;
        } else {
            if (step.module != row || step.index != next)
                return false;
            ++next;
        }
    }
    return row + 1 == static_cast<long>(errorTableRowCount);
}
static_assert(StepsAreInOrder(), "ResultCodeTable.def: modules or indexes out of order");

}  // namespace

// Second pass: the rows in module order.
const ErrorTableRow errorTableInfo[errorTableRowCount] = {
#define RC_MODULE(module, name)
#define RC_CODE(module, index, symbol, text)
#define RC_TEXT(module, index, text)
#define RC_END(module, name) \
    {static_cast<uint32_t>(sizeof(kNames_##name) / sizeof(kNames_##name[0])), kNames_##name},
#define RC_PLACEHOLDER(module) {1, kPlaceholder_##module},
#define RC_EMPTY(module) {0, nullptr},
#include "Common/Logging/ResultCodeTable.def"
#undef RC_MODULE
#undef RC_CODE
#undef RC_TEXT
#undef RC_END
#undef RC_PLACEHOLDER
#undef RC_EMPTY
};

}  // namespace ZVCAGENT
