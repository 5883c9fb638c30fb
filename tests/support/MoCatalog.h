#pragma once
// Compiled message catalogues for tests, written by GNU msgfmt from PO text
// built here, so that the reader under test meets files a tool nobody here
// wrote produced.

#include <string>
#include <utility>
#include <vector>

namespace mocatalog {

struct Entry {
    std::string id;
    std::string translation;
    std::string plural;  // msgid_plural, empty for none
    std::vector<std::string> pluralForms;  // msgstr[n] when plural is set
};

// PO text with a header naming charset (no header when charset is empty).
std::string PoText(const std::vector<Entry>& entries, const std::string& charset = "UTF-8");

// Compiles poText into moPath (directories are created); false, with a
// GoogleTest failure, when msgfmt fails.
bool Compile(const std::string& poText, const std::string& moPath, bool bigEndian = false);

// dir + "/" + locale + "/LC_MESSAGES/" + domain + ".mo"
std::string MoPath(const std::string& dir, const std::string& locale, const std::string& domain);

}  // namespace mocatalog
