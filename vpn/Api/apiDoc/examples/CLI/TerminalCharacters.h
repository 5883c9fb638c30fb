#pragma once
// The Unicode character classes the command-line program's text output needs
// to keep a peer's text from placing words where the program's own lines
// start: small tables of code point ranges, so that no Unicode library is
// needed for two questions.

#include <cstdint>

namespace terminalchars {

// General categories Mn, Me and Cf: marks drawn on the character before
// them and format characters drawn as nothing.
bool isMarkOrFormat(uint32_t c);
// General category Zs: the blank and Unicode's other space characters.
bool isSpaceSeparator(uint32_t c);

}  // namespace terminalchars
