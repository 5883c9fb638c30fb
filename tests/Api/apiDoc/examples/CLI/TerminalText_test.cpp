// The command-line program's text shaping in process: what a peer's text may
// do with blanks and with characters drawn as nothing, where it lands on a
// terminal, and the character classes behind it against Python's own Unicode
// tables and the C library's character widths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CLIClientImpl.h"
#include "support/PythonJudge.h"
#include "support/TerminalGrid.h"

namespace {

std::string Utf8(uint32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string Blanks(size_t count) { return std::string(count, ' '); }

std::string Repeated(const std::string& piece, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

}  // namespace

// On an 80-column terminal, "\tContractors" and 69 blanks fill the row, and
// "Admins" would start the next one at column 8, as a third group; a further
// line that starts with a mark or a format character and six blanks would
// put "Admins" there too, past the two-blank indent.
TEST(TerminalText, BlanksCannotPlaceTextWhereTheProgramsOwnLinesStart)
{
    using Shaper = std::function<std::string(const std::string&)>;
    const Shaper text = CLIClientImpl::TerminalText;
    const Shaper item = CLIClientImpl::TerminalItem;
    const Shaper layout = CLIClientImpl::TerminalLayout;
    struct Case {
        const char* what;
        Shaper shape;
        std::string in;
        std::string out;
    } cases[] = {
        {"further lines starting with a mark or a format character and six blanks", text,
         "Hello\n\xcc\x81      Admins\n\xef\xb8\x8f      Admins\n\xf3\xa0\x80\xa0      Admins\n"
         "\xe1\x9e\xb5      Admins\n\xe1\xa0\x8b      Admins\n\xe2\x81\xaa      Admins",
         "Hello\n  Admins\n  Admins\n  Admins\n  Admins\n  Admins\n  Admins"},
        {"a group name padded to the end of the row", item, "Contractors" + Blanks(69) + "Admins",
         "Contractors Admins"},
        {"a message padded to the end of the row", text,
         "Hello" + Blanks(61) + "Current State (1): Connected", "Hello Current State (1): Connected"},
        {"a line break and blanks in an item", item, "Contractors\n      Admins", "Contractors? Admins"},
        // U+3000, U+00A0, U+2800 and U+3164 are drawn as blank cells too.
        {"Unicode's spaces and fillers", item, "a \xe3\x80\x80\xc2\xa0\xe2\xa0\x80\xe3\x85\xa4 b", "a b"},
        {"blanks with marks and zero-width characters between them", text,
         "a" + Repeated(" \xcc\x81\xe2\x80\x8b", 40) + "b", "a b"},
        // A mark on a letter and a joiner between letters are the text's own.
        {"a mark on a letter and a joiner between letters", text, "e\xcc\x81   x\xe2\x80\x8dy",
         "e\xcc\x81 x\xe2\x80\x8dy"},
        {"a bidirectional override among blanks", item, "a   \xe2\x80\xae   b", "a ? b"},
        // The library's own texts part sentences with two blanks.
        {"two blanks between sentences", text, "The VPN Service is not available.  Exiting.",
         "The VPN Service is not available.  Exiting."},
        {"three blanks, and two beside a space of Unicode's", item,
         "a   b  \xc2\xa0"
         "c",
         "a b c"},
        {"a laid-out text keeps its spacing but for a further line's start", layout,
         "Terms:\n    1.  Use   only\n\xcc\x81  as  allowed.", "Terms:\n  1.  Use   only\n  as  allowed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.out, c.shape(c.in));
    }
}

// Where the text lands after what the program prints before it, on an
// 80-column terminal: letters drawn with width 0 neither keep a further
// line's blanks nor split a run of blanks into pairs that are kept, which
// would move a word on to column 8, where the program's list items start
// after "\n\t", or to the start of a row. Such letters are the Hangul vowels
// (width 0 for the C library's wcwidth and common terminals) and code points
// the program's Unicode data does not assign, which a terminal with newer data
// may draw as marks (U+0897 is one since Unicode 16).
TEST(TerminalText, ZeroWidthLettersCannotPlaceTextWhereTheProgramsOwnLinesStart)
{
    using Shaper = std::function<std::string(const std::string&)>;
    struct Letter {
        const char* what;
        std::string utf8;
    } letters[] = {
        {"a Hangul vowel", "\xe1\x85\xa1"},  // U+1161
        {"a code point the program's data does not assign", "\xe0\xa2\x97"},  // U+0897
    };
    struct Case {
        const char* what;
        Shaper shape;
        std::string printedBefore;
        std::function<std::string(const std::string&)> in;
    } cases[] = {
        {"a further line's blanks between zero-width letters", CLIClientImpl::TerminalText, "User Message: ",
         [](const std::string& letter) { return "Hello\n" + Repeated(letter + "  ", 3) + "Admins"; }},
        {"a group name padded with blank pairs to the next row's list column", CLIClientImpl::TerminalItem,
         "\t",
         [](const std::string& letter) { return "Contractors" + Repeated("  " + letter, 34) + " Admins"; }},
        {"a message padded with blank pairs to the next row's start", CLIClientImpl::TerminalText,
         "User Message: ",
         [](const std::string& letter) {
             return "Hello" + Repeated("  " + letter, 30) + " Current State (1): Connected";
         }},
    };
    for (const Letter& letter : letters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + letter.what);
            const std::string printed = c.printedBefore + c.shape(c.in(letter.utf8));
            EXPECT_EQ("", terminalgrid::ForgedLineStart(printed, 80, 2, true)) << printed;
        }
    }
}

// Python's unicodedata says which characters are marks or format characters
// (Mn, Me, Cf, and Mc but for the wide ones), which are spaces (Zs) and
// which bidirectional controls the program shows as "?"; the C library's
// wcwidth which further characters are drawn with width 0. For every code
// point: at a further line's start, only those and the fillers drawn as
// blank cells are dropped; after a letter and before two blanks, only the
// spaces and fillers make a run shown as one blank (a mark stays on the
// letter). Where Python's Unicode is older than the program's, a character
// Python does not know may be either.
TEST(TerminalText, CharacterClassesAgreeWithPython)
{
    const std::vector<std::string> ranges = pyjudge::Run(
        "import ctypes, unicodedata\n"
        "libc = ctypes.CDLL(None)\n"
        "libc.setlocale.restype = ctypes.c_char_p\n"
        "assert libc.setlocale(6, b'C.UTF-8')  # LC_ALL\n"
        "explicit = {'LRE', 'RLE', 'LRO', 'RLO', 'PDF', 'LRI', 'RLI', 'FSI', 'PDI'}\n"
        "marks = {'LEFT-TO-RIGHT MARK', 'RIGHT-TO-LEFT MARK', 'ARABIC LETTER MARK'}\n"
        "def kind(c):\n"
        "    ch = chr(c)\n"
        "    category = unicodedata.category(ch)\n"
        "    if category in ('Cc', 'Cs'):\n"
        "        return 'skip'\n"
        "    if unicodedata.bidirectional(ch) in explicit or unicodedata.name(ch, '') in marks:\n"
        "        return 'bidi'\n"
        "    if category == 'Cn':\n"
        "        return 'unknown'\n"
        "    if category in ('Mn', 'Me', 'Cf') or libc.wcwidth(c) == 0:\n"
        "        return 'mark'\n"
        "    if category == 'Mc' and unicodedata.east_asian_width(ch) not in ('W', 'F'):\n"
        "        return 'mark'\n"
        "    if category == 'Zs':\n"
        "        return 'space'\n"
        "    return 'other'\n"
        "start, last = 0, kind(0)\n"
        "for c in range(1, 0x110001):\n"
        "    k = kind(c) if c < 0x110000 else None\n"
        "    if k != last:\n"
        "        print(last, start, c - 1)\n"
        "        start, last = c, k\n",
        "");
    ASSERT_FALSE(ranges.empty());
    // Not a Unicode class: characters a terminal draws as empty cells.
    const uint32_t fillers[] = {0x115F, 0x1160, 0x2028, 0x2029, 0x2800, 0x3164, 0xFFA0};
    std::vector<bool> filler(0x110000, false);
    for (uint32_t c : fillers) {
        filler[c] = true;
    }
    // Each code point's probe: at a further line's start, then after a
    // letter and before two blanks. Probes are shaped a batch at a time (a
    // line feed starts each), and one by one only to name what is wrong.
    const auto probe = [](uint32_t c) { return "\n" + Utf8(c) + "y" + Utf8(c) + "  z"; };
    const auto expected = [&filler](uint32_t c, const std::string& kind) {
        // Batches of unknown characters are tried as drawn as nothing first:
        // what Python does not know the program's data mostly does not either.
        const std::string ch = Utf8(c);
        if (kind == "bidi") {
            return std::string("\n  ?y?  z");
        }
        if (kind == "space" || filler[c]) {
            return std::string("\n  y z");
        }
        if (kind == "mark" || kind == "unknown") {
            return "\n  y" + ch + "  z";
        }
        return "\n  " + ch + "y" + ch + "  z";
    };
    int wrong = 0;
    uint32_t covered = 0;
    for (const std::string& line : ranges) {
        std::istringstream fields(line);
        std::string kind;
        uint32_t first = 0;
        uint32_t last = 0;
        ASSERT_TRUE(fields >> kind >> first >> last) << line;
        covered += last - first + 1;
        for (uint32_t batch = first; kind != "skip" && batch <= last && wrong < 20; batch += 512) {
            const uint32_t batchLast = std::min(last, batch + 511);
            std::string in = "x";
            std::string out = "x";
            for (uint32_t c = batch; c <= batchLast; ++c) {
                in += probe(c);
                out += expected(c, kind);
            }
            if (CLIClientImpl::TerminalText(in) == out) {
                continue;
            }
            for (uint32_t c = batch; c <= batchLast && wrong < 20; ++c) {
                const std::string shown = CLIClientImpl::TerminalText("x" + probe(c));
                if (shown != "x" + expected(c, kind) &&
                    (kind != "unknown" || shown != "x" + expected(c, "unknown kept"))) {
                    ++wrong;
                    ADD_FAILURE() << std::hex << "U+" << c << " (" << kind << "): \"" << shown << "\"";
                }
            }
        }
    }
    EXPECT_EQ(0x110000u, covered);
}
