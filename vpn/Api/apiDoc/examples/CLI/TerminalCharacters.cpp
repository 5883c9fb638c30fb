#include "TerminalCharacters.h"

#include <utf8proc.h>

namespace terminalchars {

namespace {

// Past the last code point the library's tables have no entry.
constexpr uint32_t kLastCodePoint = 0x10FFFF;

}  // namespace

bool isDrawnAsNothing(uint32_t c)
{
    if (c > kLastCodePoint) {
        return false;
    }
    const auto codePoint = static_cast<utf8proc_int32_t>(c);
    const utf8proc_property_t* property = utf8proc_get_property(codePoint);
    switch (property->category) {
        case UTF8PROC_CATEGORY_CC:
            return false;
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        // Not assigned in the library's Unicode: a terminal with newer data
        // may draw it with width 0, as a mark (U+0897 since Unicode 16).
        case UTF8PROC_CATEGORY_CN:
            return true;
        default:
            break;
    }
    return property->boundclass == UTF8PROC_BOUNDCLASS_V || property->boundclass == UTF8PROC_BOUNDCLASS_T ||
           utf8proc_charwidth(codePoint) == 0;
}

bool isSpaceSeparator(uint32_t c)
{
    return c <= kLastCodePoint &&
           utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace terminalchars
