/*
 * Answers message lookups from compiled catalogue files that are mapped read-only, one per text
 * domain. bindtextdomain only ties a domain to a directory; the first dcngettext for that domain
 * walks the locales, maps a file, checks its strings and then bisects the sorted ids. A remembered
 * success or a remembered miss lets later calls skip the file search. Translations come back as
 * pointers into the mapping, so a caller must copy them before the domain's catalogue is released
 * or replaced.
 */
#include "Common/i18n/gettext/gettext.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Common/Utility/safe_string.h"

namespace intl {

binding* __bindings = nullptr;
char __current_domainname[kNameSize] = "messages";

namespace {
// Lookup cache of dcngettext: the domain, category and locale of the last
// successful file search.
char* g_lastDomain = nullptr;
char* g_lastCategory = nullptr;
// Scratch copy of the caller's locale: lookup_mofile writes NULs into the text it searches, and
// the country fallback cuts it at the dash.
char g_localeWork[kNameSize];
char g_lastLocale[kNameSize];

// The last file search that found nothing usable. A program with no
// catalogue for its locale translates every text through here, and each
// search costs a pair of stats; the same search is not repeated until a
// binding changes (bindtextdomain, unmapdb) or another search succeeds,
// since only those change what it would find short of the files changing.
bool g_missValid = false;
char g_missDomain[kNameSize];
const char* g_missCategory = nullptr;  // one of categoryName's texts
char g_missLocale[kNameSize];

void forgetMiss() { g_missValid = false; }

bool isRememberedMiss(const char* domain, const char* category, const char* locale)
{
    // The category is compared by address, which works because categoryName returns the same
    // literal for the same number.
    return g_missValid && g_missCategory == category && strcmp(g_missDomain, domain) == 0 &&
           strcmp(g_missLocale, locale) == 0;
}

// Stores the locale as the caller gave it, not the working copy that the search has cut up, so the
// next identical call matches. A domain too long for the buffer is not remembered, since a
// shortened copy could match another domain. The locale needs no such check because dcngettext has
// already refused one that does not fit.
void rememberMiss(const char* domain, const char* category, const char* locale)
{
    g_missValid = safe_strnlenA(domain, kNameSize) < kNameSize;
    if (!g_missValid) {
        return;
    }
    safe_strlcpyA(g_missDomain, domain, sizeof(g_missDomain));
    safe_strlcpyA(g_missLocale, locale, sizeof(g_missLocale));
    g_missCategory = category;
}

// The numbers 1 to 6 are this reader's own and need not agree with the platform's LC_ constants,
// so those must not be passed in.
const char* categoryName(int category)
{
    switch (category) {
        case 1:
            return "LC_COLLATE";
        case 2:
            return "LC_CTYPE";
        case 3:
            return "LC_MONETARY";
        case 4:
            return "LC_NUMERIC";
        case 5:
            return "LC_TIME";
        case 6:
            return "LC_MESSAGES";
        default:
            return nullptr;
    }
}

// A catalogue written in the other byte order shows the swapped magic, and then its words are
// swapped too: a count of 3 that was read as 0x03000000 becomes 3 again.
uint32_t toHost(uint32_t word, uint32_t magic) { return magic == kMoMagic ? word : __builtin_bswap32(word); }

// Copies the word out instead of dereferencing it, because a table may start at an offset that is
// not a multiple of four. There is no bounds check: the caller ensures that offset + 4 lies inside
// the mapping.
uint32_t wordAt(const unsigned char* base, size_t offset, uint32_t magic)
{
    uint32_t word;
    memcpy(&word, base + offset, sizeof(word));
    return toHost(word, magic);
}

// Frees what a binding holds of its catalogue and zeroes those fields.
void resetCatalogue(binding* b)
{
    if (b->mapping != nullptr) {
        munmap(b->mapping, b->mappingLength);
    }
    // The header and the texts behind ids and translations lie inside the mapping that has just
    // gone, so all of them are cleared together. Name, directory and list link stay, and the zero
    // magic makes the next lookup search for a file again.
    b->mapping = nullptr;
    b->mappingLength = 0;
    free(b->ids);
    free(b->translations);
    free(b->charset);
    b->ids = nullptr;
    b->translations = nullptr;
    b->charset = nullptr;
    b->magic = 0;
    b->revision = 0;
    b->nstrings = 0;
    b->header = nullptr;
}

binding* findBinding(const char* domain)
{
    for (binding* b = __bindings; b != nullptr; b = b->next) {
        if (strcmp(b->domainname, domain) == 0) {
            return b;
        }
    }
    return nullptr;
}

// Converts one string table of the mapping into host entries. Every string,
// with its terminating NUL, must lie inside the file, and the byte after it
// must be that NUL: lookups compare and hand out the texts as C strings, so
// a missing terminator would let them read past the mapping.
bool convertTable(const unsigned char* base, size_t fileLength, uint32_t tableOffset, uint32_t count,
                  uint32_t magic, StringEntry* out)
{
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(tableOffset) + static_cast<size_t>(i) * 8;
        // A table row is two words, length then offset. They are widened to 64 bits so that the
        // sum below cannot wrap. In a file of 100 bytes, offset 90 with length 9 needs exactly 100
        // bytes and passes, while length 10 needs 101 and is refused.
        uint64_t length = wordAt(base, at, magic);
        uint64_t offset = wordAt(base, at + 4, magic);
        if (offset > fileLength || offset + length + 1 > fileLength) {
            return false;
        }
        if (base[offset + length] != '\0') {
            return false;
        }
        out[i].length = length;
        out[i].text = reinterpret_cast<const char*>(base + offset);
    }
    return true;
}

// Maps path read-only. False when it is no regular file of at most
// kMaxCatalogueSize bytes that starts with a valid magic and revision.
bool mapFile(const char* path, void*& mapping, size_t& length, uint32_t& magic)
{
    // The type is checked before open because opening a FIFO for reading could block.
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxCatalogueSize) {
        return false;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    uint32_t head[2];
    // The file may have changed since stat: what is mapped is judged by the
    // descriptor's own size.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxCatalogueSize ||
        pread(fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)) ||
        check_ver_magic(head, sizeof(head), &magic) != 0) {
        close(fd);
        return false;
    }
    length = static_cast<size_t>(st.st_size);
    mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor, so only its address and length have to be
    // kept.
    close(fd);
    return mapping != MAP_FAILED;
}

// Reads the header of b's mapping and converts both string tables. False
// when the header or a table does not lie inside the file.
bool readStringTables(binding* b)
{
    const auto* base = static_cast<const unsigned char*>(b->mapping);
    const size_t length = b->mappingLength;
    // The words read below end at byte 20: revision at 4, count at 8 and the two table offsets at
    // 12 and 16.
    if (length < 20) {
        return false;
    }
    b->revision = wordAt(base, 4, b->magic);
    b->nstrings = wordAt(base, 8, b->magic);
    const uint32_t idsOffset = wordAt(base, 12, b->magic);
    const uint32_t translationsOffset = wordAt(base, 16, b->magic);
    // Computed in 64 bits: a count of 0x20000000 times 8 would be 0 in 32 bits and would pass the
    // range check.
    const uint64_t tableBytes = static_cast<uint64_t>(b->nstrings) * 8;
    if (b->revision != 0 || idsOffset > length || idsOffset + tableBytes > length ||
        translationsOffset > length || translationsOffset + tableBytes > length) {
        return false;
    }
    // calloc may return null for zero entries, which would look like a lack of memory, so an empty
    // catalogue still gets one zeroed entry.
    const size_t entries = b->nstrings != 0 ? b->nstrings : 1;
    b->ids = static_cast<StringEntry*>(calloc(entries, sizeof(StringEntry)));
    b->translations = static_cast<StringEntry*>(calloc(entries, sizeof(StringEntry)));
    return b->ids != nullptr && b->translations != nullptr &&
           convertTable(base, length, idsOffset, b->nstrings, b->magic, b->ids) &&
           convertTable(base, length, translationsOffset, b->nstrings, b->magic, b->translations);
}

// Finds the header (the translation of the empty id, which sorts first) and
// copies the charset it names. False only when memory runs out.
bool readCharset(binding* b)
{
    b->header = nullptr;
    if (b->nstrings > 0 && b->ids[0].text[0] == '\0') {
        b->header = b->translations[0].text;
    }
    if (b->header == nullptr) {
        return true;
    }
    const char* found = strstr(b->header, "charset=");
    if (found == nullptr) {
        return true;
    }
    found += strlen("charset=");
    // The name runs to the newline or to the end of the header: for charset=UTF-8 n is 5, and the
    // copy takes 6 bytes with its NUL. A header without a charset is no error and leaves the field
    // null.
    const size_t n = strcspn(found, "\n");
    b->charset = static_cast<char*>(malloc(n + 1));
    if (b->charset == nullptr) {
        return false;
    }
    memcpy(b->charset, found, n);
    b->charset[n] = '\0';
    return true;
}

// Maps path into b. False (b reset) when the file is unusable.
bool mapCatalogue(const char* path, binding* b)
{
    void* mapping = nullptr;
    size_t length = 0;
    uint32_t magic = 0;
    if (!mapFile(path, mapping, length, magic)) {
        return false;
    }
    // The fields are set before the tables are read, because readStringTables works from them and
    // resetCatalogue can then unmap the file when a later step fails. On entry b must hold no
    // catalogue, or its mapping would leak.
    b->mapping = mapping;
    b->mappingLength = length;
    b->magic = magic;
    if (!readStringTables(b) || !readCharset(b)) {
        resetCatalogue(b);
        return false;
    }
    return true;
}

// Binary search by strcmp, so it relies on the ids being sorted in byte order, as the MO format
// requires. A hit gives a pointer into the mapping, a miss gives id itself.
const char* bisect(const binding* b, const char* id)
{
    const int32_t n = static_cast<int32_t>(b->nstrings);
    if (n < 0 || b->ids == nullptr) {
        return id;
    }
    int64_t top = 0;
    int64_t bottom = n;
    int64_t previous = -1;
    for (;;) {
        // The range shrinks to middle and not past it, so a repeated middle ends a failed search.
        // With 3 ids and a text that sorts after the last, middle goes 1, 2, 2 and the second 2
        // returns id. An empty catalogue ends at once because 0 is not below n.
        int64_t middle = (top + bottom) / 2;
        if (middle == previous || middle < 0 || middle >= n) {
            return id;
        }
        int cmp = strcmp(id, b->ids[middle].text);
        if (cmp == 0) {
            const char* translation = b->translations[middle].text;
            return translation != nullptr ? translation : id;
        }
        if (cmp < 0) {
            bottom = middle;
        } else {
            top = middle;
        }
        previous = middle;
        if (top > bottom) {
            return id;
        }
    }
}
}  // namespace

char* textdomain(const char* domain)
{
    if (domain == nullptr) {
        return __current_domainname;
    }
    if (domain[0] == '\0') {
        safe_strlcpyA(__current_domainname, "messages", sizeof(__current_domainname));
    } else {
        safe_strlcpyA(__current_domainname, domain, sizeof(__current_domainname));
    }
    return __current_domainname;
}

// The arguments are checked before the list is touched, so a refused call changes nothing. The
// directory is not opened here; one without catalogues only shows later, as untranslated texts.
const char* bindtextdomain(const char* domain, const char* dir)
{
    if (domain == nullptr || domain[0] == '\0' || dir == nullptr) {
        return nullptr;
    }
    if (safe_strnlenA(dir, kNameSize) >= kNameSize || dir[0] != '/') {
        return nullptr;
    }
    if (safe_strnlenA(domain, kNameSize) >= kNameSize) {
        return nullptr;
    }
    binding* b = findBinding(domain);
    if (b == nullptr) {
        b = static_cast<binding*>(calloc(1, sizeof(binding)));
        if (b == nullptr) {
            return nullptr;
        }
        b->next = __bindings;
        __bindings = b;
    }
    // A mapping held stays until the next file search replaces it.
    forgetMiss();
    safe_strlcpyA(b->dirname, dir, sizeof(b->dirname));
    safe_strlcpyA(b->domainname, domain, sizeof(b->domainname));
    // A zero magic makes dcngettext ignore its remembered success and lets lookup_mofile replace
    // the mapping, even when the directory is the same as before.
    b->magic = 0;
    return domain;
}

const char* bind_textdomain_codeset(const char*, const char*) { return nullptr; }

const char* gettext(const char* msgid) { return msgid; }

const char* dgettext(const char*, const char* msgid) { return msgid; }

const char* dcgettext(const char*, const char* msgid, int) { return msgid; }

const char* ngettext(const char* msgid1, const char* msgid2, unsigned long n)
{
    return n == 1 ? msgid1 : msgid2;
}

const char* dngettext(const char*, const char* msgid1, const char* msgid2, unsigned long n)
{
    return n == 1 ? msgid1 : msgid2;
}

const char* dcngettext(const char* domain, const char* msgid1, const char* msgid2, unsigned long n,
                       int category, const char* locale)
{
    // The chosen text alone is the lookup key, and the catalogue's own plural rule is not
    // consulted. With n == 0 the id is msgid2.
    const char* id = n == 1 ? msgid1 : msgid2;
    if (id == nullptr) {
        return nullptr;
    }
    if (domain == nullptr) {
        domain = __current_domainname;
    }
    const char* category_name = categoryName(category);
    if (category_name == nullptr || locale == nullptr || safe_strnlenA(locale, kNameSize) >= kNameSize) {
        return id;
    }
    safe_strlcpyA(g_localeWork, locale, sizeof(g_localeWork));
    const bool hasCountry = strchr(g_localeWork, '-') != nullptr;

    binding* b = findBinding(domain);
    if (b == nullptr) {
        return id;
    }
    // A remembered success counts only while the binding still holds a usable catalogue, which is
    // why magic is tested as well as the names.
    const bool cached = g_lastDomain != nullptr && g_lastCategory != nullptr &&
                        strcmp(g_lastDomain, domain) == 0 && strcmp(g_lastCategory, category_name) == 0 &&
                        strcmp(g_localeWork, g_lastLocale) == 0 && b->magic != 0;
    if (!cached && isRememberedMiss(domain, category_name, locale)) {
        return id;
    }
    if (!cached) {
        char path[kNameSize];
        char* found = lookup_mofile(path, sizeof(path), b->dirname, g_localeWork, category_name, domain, b);
        if (found == nullptr && hasCountry) {
            // A country-specific locale falls back to its language.
            char* dash = strchr(g_localeWork, '-');
            // The first search has cut the text at its first colon, so a dash that hasCountry saw
            // further on may be out of reach here.
            if (dash != nullptr) {
                *dash = '\0';
            }
            found = lookup_mofile(path, sizeof(path), b->dirname, g_localeWork, category_name, domain, b);
        }
        if (found == nullptr) {
            rememberMiss(domain, category_name, locale);
            return id;
        }
        forgetMiss();
        char* newDomain = strdup(domain);
        char* newCategory = strdup(category_name);
        free(g_lastDomain);
        free(g_lastCategory);
        g_lastDomain = newDomain;
        g_lastCategory = newCategory;
        // The two names are kept or dropped as a pair, so the test for a cached search never sees
        // half of an entry.
        if (newDomain == nullptr || newCategory == nullptr) {
            free(g_lastDomain);
            free(g_lastCategory);
            g_lastDomain = nullptr;
            g_lastCategory = nullptr;
            return id;
        }
        safe_strlcpyA(g_lastLocale, g_localeWork, sizeof(g_lastLocale));
    }
    return bisect(b, id);
}

const char* gettextl(const char* msgid, const char* locale)
{
    return dcngettext(nullptr, msgid, nullptr, 1, 6, locale);
}

// Reports only what an earlier lookup has mapped and does not search itself, so before the first
// successful lookup in the current domain the answer is empty. The text belongs to the binding and
// goes with its catalogue.
const char* getCharset()
{
    for (binding* b = __bindings; b != nullptr; b = b->next) {
        if (strcmp(b->domainname, __current_domainname) == 0 && b->mapping != nullptr &&
            b->charset != nullptr) {
            return b->charset;
        }
    }
    return "";
}

// The binding and its directory stay, so no new bindtextdomain is needed. Translations returned
// earlier for this domain point into the released mapping and must not be read any more.
void unmapdb(const char* domain)
{
    if (domain == nullptr) {
        return;
    }
    binding* b = findBinding(domain);
    if (b != nullptr) {
        forgetMiss();
        resetCatalogue(b);
    }
}

void resetForTesting()
{
    while (__bindings != nullptr) {
        binding* b = __bindings;
        __bindings = b->next;
        resetCatalogue(b);
        free(b);
    }
    safe_strlcpyA(__current_domainname, "messages", sizeof(__current_domainname));
    free(g_lastDomain);
    free(g_lastCategory);
    g_lastDomain = nullptr;
    g_lastCategory = nullptr;
    g_lastLocale[0] = '\0';
    forgetMiss();
}

// locales is changed even when the search fails, so callers pass a copy. Entries are tried in
// order: with de-AT:de, the file under de is considered only when de-AT has no usable one.
char* lookup_mofile(char* path, size_t size, const char* dir, char* locales, const char* category,
                    const char* domain, binding* b)
{
    if (path == nullptr || size == 0 || dir == nullptr || locales == nullptr || category == nullptr ||
        domain == nullptr || b == nullptr) {
        return nullptr;
    }
    char* cursor = locales;
    while (cursor != nullptr) {
        char* entry = cursor;
        char* colon = strchr(cursor, ':');
        if (colon != nullptr) {
            *colon = '\0';
            cursor = colon + 1;
        } else {
            cursor = nullptr;
        }
        if (entry[0] == '\0') {
            continue;
        }
        // These two names stand for untranslated text, so they end the whole search: C:de gives
        // null and never reaches de.
        if (strcmp(entry, "C") == 0 || strcmp(entry, "POSIX") == 0) {
            return nullptr;
        }
        // A slash would add levels to the path and could lead outside dir.
        if (strchr(entry, '/') != nullptr || strchr(category, '/') != nullptr ||
            strchr(domain, '/') != nullptr) {
            continue;
        }
        int written = snprintf(path, size, "%s/%s/%s/%s.mo", dir, entry, category, domain);
        if (written < 0 || static_cast<size_t>(written) >= size) {
            continue;  // a cut path names another file
        }
        struct stat st {};
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (b->mapping != nullptr) {
            if (b->magic != 0) {
                return path;  // the mapping in force keeps answering
            }
        }
        // After bindtextdomain the old mapping is still held although its magic is zero; it has to
        // go before a new one is stored, or it would leak.
        resetCatalogue(b);
        if (mapCatalogue(path, b)) {
            return path;
        }
    }
    return nullptr;
}

// size counts bytes, not words. On failure magic may already hold the file's first word, so it
// means something only after a return of 0.
int check_ver_magic(const uint32_t* header, uint32_t size, uint32_t* magic)
{
    if (header == nullptr || magic == nullptr || size < 8) {
        return -1;
    }
    *magic = header[0];
    if (*magic != kMoMagic && *magic != kMoMagicSwapped) {
        return -1;
    }
    return toHost(header[1], *magic) == 0 ? 0 : -1;
}

// Changes ASCII letters only, whatever the C locale: the bytes of accented UTF-8 letters stay as
// they are, and so does the length.
void tolowercase(char* text)
{
    if (text == nullptr) {
        return;
    }
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<char>(*text - 'A' + 'a');
        }
    }
}

}  // namespace intl
