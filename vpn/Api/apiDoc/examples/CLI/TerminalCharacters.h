#pragma once
// The Unicode character classes the command-line program's text output needs
// to keep a peer's text from placing words where the program's own lines
// start. They come from a maintained Unicode library whose answers do not
// depend on the locale: the program also runs in the C locale, where the C
// library knows no character beyond ASCII.

#include <cstdint>

namespace terminalchars {

// Drawn as nothing of its own, with display width 0: combining marks, which
// sit on the character before them, format characters, whatever else the
// Unicode library gives width 0, and the Hangul vowels and final consonants
// that join the syllable before them (the C library's wcwidth and common
// terminals give them width 0, the Unicode library does not). Also every
// code point the library's Unicode does not assign: a terminal with newer
// data may draw it so, and treating it so only ever drops it from a further
// line's start or a run of blanks, while among letters it is printed as it
// is. Never a control character.
bool isDrawnAsNothing(uint32_t c);
// General category Zs: the blank and Unicode's other space characters.
bool isSpaceSeparator(uint32_t c);

}  // namespace terminalchars
