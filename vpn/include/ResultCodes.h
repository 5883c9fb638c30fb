#pragma once
// Named result codes: one constant per named entry of the result-code table,
// valued 0xFE000000 | module << 16 | index. Callers compare and return these
// names, never the bare numbers. Filler entries get no constant, and neither
// do rows 0x100 to 0x102, which no code can address.
//
// Index 0 (<MODULE>_SUCCESS) is 0, not 0xFEmm0000: success is the value 0
// everywhere, and returning the table position would read as a failure.

#define RC_MODULE(module, name)
#define RC_CODE(module, index, symbol, text) \
    constexpr long symbol = (index) == 0 ? 0L : (0xFE000000L | (static_cast<long>(module) << 16) | (index));
#define RC_TEXT(module, index, text)
#define RC_END(module, name)
#define RC_PLACEHOLDER(module)
#define RC_EMPTY(module)

#include "Common/Logging/ResultCodeTable.def"

#undef RC_MODULE
#undef RC_CODE
#undef RC_TEXT
#undef RC_END
#undef RC_PLACEHOLDER
#undef RC_EMPTY
