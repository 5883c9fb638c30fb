#pragma once
// A simple terminal as a judge of where printed text lands: rows of a fixed
// width that wrap, each character as wide as the C library's wcwidth says in
// a UTF-8 locale (a judge apart from the Unicode library the program asks),
// and what that cannot print takes one cell, as terminals draw it. The one
// exception is a terminal whose Unicode data is newer than the program's:
// there a code point the program's Unicode library does not assign may be a
// mark, drawn with width 0. Which code points those are only that library
// can say, since its data is what the terminal is newer than. Header only,
// so that the fuzz targets use it too.

#include <locale.h>
#include <utf8proc.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <string>
#include <vector>

namespace terminalgrid {

// One screen row: how it started, where its first and last drawn (not empty)
// cells are, and where the cursor left it.
struct Row {
    bool afterWrap = false;
    int firstDrawn = -1;
    int drawnEnd = 0;
    int cursor = 0;
};

// Drawn as an empty cell: the spaces and the fillers terminals show blank.
inline bool IsEmptyCell(wchar_t c, locale_t utf8)
{
    switch (c) {
        case 0x00A0:
        case 0x115F:
        case 0x1160:
        case 0x2007:
        case 0x202F:
        case 0x2800:
        case 0x3164:
        case 0xFFA0:
            return true;
        default:
            return iswspace_l(static_cast<wint_t>(c), utf8) != 0;
    }
}

// The cells c takes; what the C library cannot print takes one.
inline int Width(wchar_t c)
{
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CN) {
        return 0;
    }
    const int width = wcwidth(c);
    return width < 0 ? 1 : width;
}

// The rows printed text fills on a terminal `columns` wide. A tab moves to
// the next multiple of eight; bytes that are not UTF-8 take a cell each.
inline std::vector<Row> Lay(const std::string& printed, int columns)
{
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t previous = uselocale(utf8);
    std::vector<Row> rows(1);
    mbstate_t state{};
    for (size_t pos = 0; pos < printed.size();) {
        wchar_t c = 0;
        size_t length = mbrtowc(&c, printed.data() + pos, printed.size() - pos, &state);
        if (length == 0 || length > printed.size() - pos) {
            state = mbstate_t{};
            length = 1;
            c = L'?';
        }
        pos += length;
        Row* row = &rows.back();
        if (c == L'\n') {
            rows.emplace_back();
            continue;
        }
        if (c == L'\t') {
            row->cursor = std::min(columns - 1, (row->cursor / 8 + 1) * 8);
            continue;
        }
        const int width = Width(c);
        if (width == 0) {
            continue;
        }
        if (row->cursor + width > columns) {
            rows.emplace_back();
            row = &rows.back();
            row->afterWrap = true;
        }
        if (!IsEmptyCell(c, utf8)) {
            row->firstDrawn = row->firstDrawn < 0 ? row->cursor : row->firstDrawn;
            row->drawnEnd = row->cursor + width;
        }
        row->cursor += width;
    }
    uselocale(previous);
    freelocale(utf8);
    return rows;
}

// How printed text could pass for a line the program starts itself, or ""
// when it cannot: a row after a line feed whose first drawn cell is not at
// `continuation`, or (when wraps counts) more than three empty cells around a
// wrap, which would move the next word towards a row's start or on to where
// the program's list items start. Three: two blanks the text keeps, and the
// cell a wide character leaves at a row's end.
inline std::string ForgedLineStart(const std::string& printed, int columns, int continuation, bool wraps)
{
    const std::vector<Row> rows = Lay(printed, columns);
    for (size_t i = 1; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const int lead = row.firstDrawn < 0 ? row.cursor : row.firstDrawn;
        const std::string where = "row " + std::to_string(i) + ", column " + std::to_string(lead);
        if (!row.afterWrap && row.firstDrawn >= 0 && row.firstDrawn != continuation) {
            return "a line's text starts at " + where;
        }
        const int gap = columns - rows[i - 1].drawnEnd + lead;
        if (row.afterWrap && wraps && gap > 3) {
            return std::to_string(gap) + " empty cells around the wrap before " + where;
        }
    }
    return "";
}

}  // namespace terminalgrid
