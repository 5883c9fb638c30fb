#pragma once
// A small message-catalogue reader: text domains are bound to directories,
// and a lookup maps a message id to its translation from a compiled GNU MO
// catalogue found by directory, locale, category and domain. Lookups never
// fail: wherever something is missing or wrong, the id itself comes back.
// One catalogue file is mapped per binding and answers until the binding is
// reset (bindtextdomain of the same name, or unmapdb). A search that finds
// no usable file is not repeated with the same domain, category and locale
// until a binding changes or another search succeeds.
//
// The names follow the C library's message-catalogue family, so they live
// in namespace intl, where neither set replaces the other.
//
// No lock: all state is process-wide and static, and the only caller
// (MsgCatalog) calls in with its recursive lock held.

#include <cstddef>
#include <cstdint>

namespace intl {

constexpr size_t kNameSize = 1024;  // domain names, directories, locales, paths
constexpr uint64_t kMaxCatalogueSize = 1048576;  // larger files are passed over
constexpr uint32_t kMoMagic = 0x950412de;
constexpr uint32_t kMoMagicSwapped = 0xde120495;

struct StringEntry {
    uint64_t length;  // without the terminating NUL
    const char* text;  // inside the mapping
};

struct binding {
    binding* next;
    char domainname[kNameSize];
    char dirname[kNameSize];  // absolute
    void* mapping;  // read-only mapping of the catalogue, or null
    size_t mappingLength;
    uint32_t magic;  // the file's first word as read; 0: nothing usable held
    uint32_t revision;
    uint32_t nstrings;
    StringEntry* ids;
    StringEntry* translations;
    const char* header;  // translation of the empty id, or null
    char* charset;  // separately allocated, or null
};

// Head of the binding list; bindings are freed only by resetForTesting.
extern binding* __bindings;
extern char __current_domainname[kNameSize];

// The current-domain buffer. Null: no change; empty: "messages".
char* textdomain(const char* domain);
// The domain, or null when refused (null or empty domain, directory not
// absolute or of 1024 characters or more, domain name too long).
const char* bindtextdomain(const char* domain, const char* dir);
// Always null; no effect.
const char* bind_textdomain_codeset(const char* domain, const char* codeset);

// No lookup: the id as given.
const char* gettext(const char* msgid);
const char* dgettext(const char* domain, const char* msgid);
const char* dcgettext(const char* domain, const char* msgid, int category);
const char* ngettext(const char* msgid1, const char* msgid2, unsigned long n);
const char* dngettext(const char* domain, const char* msgid1, const char* msgid2, unsigned long n);

// The lookup. msgid1 for n == 1, else msgid2; category 1 to 6 (6 is
// LC_MESSAGES); locale is one locale or a ':' list, always the caller's.
const char* dcngettext(const char* domain, const char* msgid1, const char* msgid2, unsigned long n,
                       int category, const char* locale);
// dcngettext(null, msgid, null, 1, 6, locale).
const char* gettextl(const char* msgid, const char* locale);

// Charset named in the header of the current domain's mapped catalogue, or "".
const char* getCharset();
// Releases a binding's catalogue; the next lookup searches the file again.
void unmapdb(const char* domain);
// Test seam: no binding, the "messages" domain and no remembered search, as
// at start.
void resetForTesting();

// Searches locales (split in place at ':') for "%s/%s/%s/%s.mo" and maps the
// first usable file into b. path on success, null when none was usable.
char* lookup_mofile(char* path, size_t size, const char* dir, char* locales, const char* category,
                    const char* domain, binding* b);
// 0 when the first two words are a valid magic and revision 0, else -1.
int check_ver_magic(const uint32_t* header, uint32_t size, uint32_t* magic);
void tolowercase(char* text);

}  // namespace intl
