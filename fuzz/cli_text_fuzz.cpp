// The command-line program's text shaping, which prints what the gateway and
// the agent send: whatever the bytes, the shown text is UTF-8 with no control
// character but the line feed (none at all for a list item), no
// bidirectional format character, and every further line starts with the
// continuation indent followed by something other than a blank. On an
// 80-column terminal, even one whose Unicode data is newer than the
// program's, after what the program prints before it, no word lands
// where the program's own lines or list items start: a further line's text
// starts at the indent, and (but in a laid-out text, whose blanks stay) no
// more than three empty cells surround a wrap.

#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "CLIClientImpl.h"
#include "Common/Utility/StringUtils.h"
#include "support/TerminalGrid.h"

namespace {

constexpr int kColumns = 80;
constexpr int kContinuationColumn = 2;

void CheckLanding(const std::string& printed, bool wraps)
{
    if (!terminalgrid::ForgedLineStart(printed, kColumns, kContinuationColumn, wraps).empty()) {
        abort();
    }
}

void CheckShown(const std::string& shown, bool oneLine)
{
    bool afterLineFeed = false;
    size_t pos = 0;
    while (pos < shown.size()) {
        uint32_t c = 0;
        const size_t length = CStringUtils::decodeUtf8(shown, pos, c);
        if (length == 0 || c == 0 || (c < 0x20 && (c != '\n' || oneLine)) || (c >= 0x7F && c <= 0x9F) ||
            c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069)) {
            abort();
        }
        if (afterLineFeed) {
            if (shown.compare(pos, 2, "  ") != 0 || (shown.size() > pos + 2 && shown[pos + 2] == ' ')) {
                abort();
            }
            afterLineFeed = false;
            pos += 2;
            continue;
        }
        afterLineFeed = c == '\n';
        pos += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shownText = CLIClientImpl::TerminalText(text);
    const std::string shownLayout = CLIClientImpl::TerminalLayout(text);
    const std::string shownItem = CLIClientImpl::TerminalItem(text);
    CheckShown(shownText, false);
    CheckShown(shownLayout, false);
    CheckShown(shownItem, true);
    CheckLanding("User Message: " + shownText, true);
    CheckLanding(shownLayout, false);
    CheckLanding("\t" + shownItem, true);

    // The same bytes as a list: items end at each line feed.
    std::list<std::string> items;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    items.push_back(text.substr(start));
    // Each item follows the separator and shows no line feed of its own.
    const std::string shownItems = CLIClientImpl::TerminalItems(items);
    const std::string& sep = CLIClientImpl::SEP;
    if (shownItems.compare(0, sep.size(), sep) != 0) {
        abort();
    }
    for (size_t from = sep.size(); from <= shownItems.size();) {
        const size_t next = shownItems.find(sep, from);
        const std::string item = shownItems.substr(from, next == std::string::npos ? std::string::npos : next - from);
        CheckShown(item, true);
        CheckLanding("\t" + item, true);
        if (next == std::string::npos) {
            break;
        }
        from = next + sep.size();
    }
    (void)CLIClientImpl::convertMultiByteToWide(text);
    return 0;
}
