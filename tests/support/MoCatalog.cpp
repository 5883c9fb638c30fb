/*
 * Builds PO text from entries and has msgfmt compile it into a catalogue file. PoText writes the
 * optional header and then the entries in order, passing their texts through Quote. Compile hands
 * that text to msgfmt and writes to the path given, which MoPath can build from directory, locale
 * and domain.
 */
#include "support/MoCatalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ExternalTool.h"

namespace mocatalog {
namespace {
// Escapes backslash, quote, newline and tab, so the text stays one PO string on one line.
std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}
}  // namespace

std::string PoText(const std::vector<Entry>& entries, const std::string& charset)
{
    std::string po;
    // The entry with an empty msgid is the PO header. Its plural rule picks msgstr[0] for n = 1
    // and msgstr[1] for any other n, such as 0 or 5.
    if (!charset.empty()) {
        po += "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=" + charset +
              "\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
    }
    for (const Entry& e : entries) {
        po += "msgid " + Quote(e.id) + "\n";
        // With a plural set, translation is not used; only pluralForms is written.
        if (!e.plural.empty()) {
            po += "msgid_plural " + Quote(e.plural) + "\n";
            for (size_t i = 0; i < e.pluralForms.size(); ++i) {
                po += "msgstr[" + std::to_string(i) + "] " + Quote(e.pluralForms[i]) + "\n";
            }
        } else {
            po += "msgstr " + Quote(e.translation) + "\n";
        }
        po += "\n";
    }
    return po;
}

bool Compile(const std::string& poText, const std::string& moPath, bool bigEndian)
{
    std::error_code ignored;
    // An error is left to show up below, as msgfmt cannot write into a missing directory.
    std::filesystem::create_directories(std::filesystem::path(moPath).parent_path(), ignored);
    std::vector<std::string> argv = {"msgfmt", "-o", moPath};
    if (bigEndian) {
        argv.push_back("--endianness=big");
    }
    argv.push_back("-");
    judge::Result r = judge::Run(argv, poText);
    EXPECT_EQ(r.exitStatus, 0) << "msgfmt failed on:\n" << poText;
    return r.exitStatus == 0 && std::filesystem::exists(moPath);
}

std::string MoPath(const std::string& dir, const std::string& locale, const std::string& domain)
{
    return dir + "/" + locale + "/LC_MESSAGES/" + domain + ".mo";
}

}  // namespace mocatalog
