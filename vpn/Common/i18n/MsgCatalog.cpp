/*
 * Looks up user-visible texts in the current gettext catalogue and finishes them for display. A
 * lookup takes the recursive lock, runs init on first use, asks intl for the translation and
 * copies it out only when conversionsMatch finds that it reads the same arguments as the id. The
 * MsgWithArg overload builds on this: it rewrites the conversions as string conversions, fills
 * them in through substituteArguments and then decodes numeric character references. Catalogue
 * name, locale and path are static state shared by all threads.
 */
#include "Common/i18n/MsgCatalog.h"

#include <strings.h>

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/CoreFoundationUtils.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/StoragePath.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/gettext/gettext.h"
#include "include/ResultCodes.h"

namespace {
const char kLocaleDir[] = "l10n";
const char kDefaultCatalog[] = "Keystrand";
}  // namespace

// These statics are built at program start, in an order relative to other source files that C++
// leaves open, so no static initialiser elsewhere may look a message up.
std::string MsgCatalog::sm_localeDir = kLocaleDir;
std::string MsgCatalog::sm_defaultCatalog = kDefaultCatalog;
std::string MsgCatalog::sm_currentCatalog;
std::string MsgCatalog::sm_currentLocale;
std::string MsgCatalog::sm_localizationPath;
bool MsgCatalog::sm_bInitialized = false;
bool MsgCatalog::sm_bLocaleSetManually = false;
void* MsgCatalog::sm_pLocalizationData = nullptr;
int MsgCatalog::sm_localizationDataLength = 0;
CManualLock MsgCatalog::sm_bigGettextLock(500);

namespace {
// The final text of a message holds at most this many characters.
constexpr size_t kMaxMessageText = 2047;
// Only the first ten arguments of a message are ever substituted.
constexpr size_t kMaxArguments = 10;

// The pointer leads into sm_currentLocale and dies with the next change to it, so callers hold
// sm_bigGettextLock until the lookup has used it.
const char* localeOrNull()
{
    return MsgCatalog::sm_currentLocale.empty() ? nullptr : MsgCatalog::sm_currentLocale.c_str();
}

// Reads a decimal number at p and moves past it; saturates at 100000 so that
// a long run of digits cannot overflow.
int readNumber(const char*& p)
{
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        // Capped at each step, not at the end: the largest value ever formed is 100000 * 10 + 9,
        // which fits a long, while p still moves past all the digits.
        value = std::min(value * 10 + (*p - '0'), 100000L);
        ++p;
    }
    return static_cast<int>(value);
}

// An explicit argument position "k$" at p: position is k and p moves past
// it, or position is 0 and p stays when there is none. False for "0$".
bool readPosition(const char*& p, int& position)
{
    position = 0;
    // Reads ahead on a copy, because digits without a '$' behind them are a width: at "2$s"
    // position becomes 2 and p stops on the 's', at "10d" p stays on the '1'.
    const char* q = p;
    const int number = readNumber(q);
    if (q == p || *q != '$') {
        return true;
    }
    if (number == 0) {
        return false;
    }
    position = number;
    p = q + 1;
    return true;
}

// The kind of argument a conversion character reads: "d" signed, "u"
// unsigned, "f" floating, "c"/"lc" character, "s"/"ls" text, "p" pointer,
// and "" for "%m", which reads none. False for "%n", an unknown character
// or the end of the text.
bool argumentKind(char conversion, std::string& kind)
{
    // Conversions that read the same type share a kind, so a translation may turn "%x" into "%u",
    // but not "%d" into "%u".
    switch (conversion) {
        case 'd':
        case 'i':
            kind = "d";
            return true;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            kind = "u";
            return true;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            kind = "f";
            return true;
        case 'c':
            kind = "c";
            return true;
        case 'C':
            kind = "lc";
            return true;
        case 's':
            kind = "s";
            return true;
        case 'S':
            kind = "ls";
            return true;
        case 'p':
            kind = "p";
            return true;
        case 'm':
            kind.clear();  // the error text
            return true;
        default:
            return false;
    }
}

// The arguments a text's conversions read, by position. Unnumbered
// conversions (and '*' widths) take the next position in turn.
class ConversionSignature {
public:
    // kinds is the caller's map and must outlive this object. After a failed scan it holds
    // whatever was recorded up to that point.
    explicit ConversionSignature(std::map<int, std::string>& kinds) : m_kinds(kinds) { m_kinds.clear(); }

    // False for a text that is no safe format: an unknown or unfinished
    // conversion, "%n", or one position read as two kinds.
    bool scan(const char* text)
    {
        // The loop step relies on p resting on the last character of a conversion. A '%' ending
        // the text puts p on the terminator, where argumentKind fails, so the step never runs past
        // it.
        for (const char* p = text; *p != '\0'; ++p) {
            if (*p != '%') {
                continue;
            }
            ++p;
            if (*p == '%') {
                continue;
            }
            if (!readConversion(p)) {
                return false;
            }
        }
        return true;
    }

private:
    // One conversion, p just past its '%'; leaves p on the conversion character.
    bool readConversion(const char*& p)
    {
        int position = 0;
        if (!readPosition(p, position)) {
            return false;
        }
        // strchr also finds the terminator of its search string, so without the test for '\0' this
        // loop, like the length loop below, would run off the end of the text.
        while (*p != '\0' && strchr("-+ #0'I", *p) != nullptr) {
            ++p;
        }
        if (!readWidthOrPrecision(p)) {
            return false;
        }
        if (*p == '.') {
            ++p;
            if (!readWidthOrPrecision(p)) {
                return false;
            }
        }
        std::string length;
        // Length modifiers become part of the kind: "%ld" is recorded as "ld" and does not match
        // "%d", which reads another type.
        while (*p != '\0' && strchr("hlLqjzZt", *p) != nullptr) {
            length += *p++;
        }
        std::string kind;
        if (!argumentKind(*p, kind)) {
            return false;
        }
        // Leaves before a position is used up: in "%m %s" the text is still argument 1.
        if (kind.empty()) {
            return true;
        }
        // Numbered after width and precision, in the order printf reads them: "%*d" records
        // position 1 as "int" and 2 as "d".
        return record(position != 0 ? position : m_nextPlain++, length + kind);
    }

    // A width or precision: digits, or a '*' that reads an int, numbered or
    // next in turn.
    bool readWidthOrPrecision(const char*& p)
    {
        if (*p != '*') {
            readNumber(p);
            return true;
        }
        ++p;
        int position = 0;
        if (!readPosition(p, position)) {
            return false;
        }
        // "int" differs from the "d" of a value, so one position cannot serve as both width and
        // value: "%1$*1$d" is refused.
        return record(position != 0 ? position : m_nextPlain++, "int");
    }

    // A position may be read repeatedly while the kinds agree: "%1$s, %1$s" leaves one entry,
    // "%1$s, %1$d" fails the scan.
    bool record(int position, const std::string& kind)
    {
        auto it = m_kinds.find(position);
        if (it != m_kinds.end() && it->second != kind) {
            return false;
        }
        m_kinds[position] = kind;
        return true;
    }

    std::map<int, std::string>& m_kinds;
    int m_nextPlain = 1;
};

// Substitutes the arguments into a text whose conversions are all string
// conversions ("%s", "%k$s", with an optional width), by hand: a position
// that names no argument passed, or one beyond the tenth, yields the empty
// text, so nothing is ever read that was not passed. Result at most
// kMaxMessageText characters, in a buffer reserved up front so that the
// arguments it carries are never left behind by a reallocation.
void substituteArguments(const std::string& format, const std::vector<const char*>& arguments,
                         std::string& out)
{
    out.clear();
    out.reserve(kMaxMessageText + 1);
    auto append = [&out](const char* text, size_t n) {
        // Cannot wrap below zero, since each append is cut to the room left. The cut may fall
        // inside an argument.
        size_t room = kMaxMessageText - out.size();
        out.append(text, std::min(n, room));
    };
    size_t lastUsed = 0;
    size_t i = 0;
    while (i < format.size() && out.size() < kMaxMessageText) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            append(&c, 1);
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && strchr("$0123456789", format[j]) != nullptr) {
            ++j;
        }
        // Every conversion ends in 's' here; anything else is taken literally.
        if (j >= format.size() || format[j] != 's') {
            append(&c, 1);
            ++i;
            continue;
        }
        // What stands between '%' and 's': "2$5" for "%2$5s", empty for "%s".
        std::string spec = format.substr(i + 1, j - i - 1);
        size_t index = 0;  // 1-based; 0 names nothing
        bool wellFormed = true;
        size_t dollar = spec.find('$');
        std::string widthText = spec;
        if (dollar != std::string::npos) {
            std::string position = spec.substr(0, dollar);
            widthText = spec.substr(dollar + 1);
            // At most six digits reach atol, so it cannot overflow; a longer position counts as
            // malformed and yields the empty text.
            wellFormed = !position.empty() && position.size() <= 6;
            index = wellFormed ? static_cast<size_t>(atol(position.c_str())) : 0;
        } else {
            // An unnumbered conversion follows the last position used: "%2$s %5s" reads arguments
            // 2 and 3.
            index = lastUsed + 1;
        }
        if (widthText.find('$') != std::string::npos) {
            wellFormed = false;
        }
        lastUsed = index;
        size_t width = 0;
        if (wellFormed && !widthText.empty()) {
            // More than five digits count as the maximum without being converted, so the padding
            // never exceeds kMaxMessageText spaces.
            width = widthText.size() > 5 ? kMaxMessageText
                                         : std::min<size_t>(atol(widthText.c_str()), kMaxMessageText);
        }
        const char* argument = "";
        if (wellFormed && index >= 1 && index <= kMaxArguments && index <= arguments.size()) {
            argument = arguments[index - 1];
        }
        size_t n = strlen(argument);
        // Pads on the left: "%5s" with "abc" gives two spaces and "abc". The width counts bytes,
        // so a two-byte UTF-8 letter takes up two.
        if (width > n) {
            std::string padding(width - n, ' ');
            append(padding.data(), padding.size());
        }
        // Goes to out, not back into format, so a "%s" inside an argument is not substituted in
        // turn.
        append(argument, n);
        i = j + 1;
    }
}
}  // namespace

bool sortLangCodeByLength(const std::string& a, const std::string& b) { return a.size() < b.size(); }

std::string Translated(const char* msgid)
{
    std::string out;
    MsgCatalog::getMessage(msgid, out);
    return out;
}

bool MsgCatalog::conversionsMatch(const char* id, const char* translation)
{
    if (id == nullptr || translation == nullptr) {
        return false;
    }
    // Equal texts pass before any scan, so an id that is no valid format, such as "100%", still
    // matches itself.
    if (id == translation || strcmp(id, translation) == 0) {
        return true;
    }
    std::map<int, std::string> idKinds;
    std::map<int, std::string> translationKinds;
    if (!ConversionSignature(idKinds).scan(id) || !ConversionSignature(translationKinds).scan(translation)) {
        return false;
    }
    // Compared by position, not by order of appearance: "%2$s: %1$s" matches "%s: %s", as both
    // maps hold 1 and 2 as "s". A translation that drops an argument lacks its position and fails.
    return idKinds == translationKinds;
}

void MsgCatalog::initMsgCatalog() { init(sm_defaultCatalog, std::string()); }

void MsgCatalog::initMsgCatalog(const std::string& locale, const std::string& catalog)
{
    init(catalog, locale);
}

void MsgCatalog::init(const std::string& catalog, std::string locale)
{
    CManualLockGuard hold(sm_bigGettextLock);
    if (locale.empty()) {
        long rc = CoreFoundationUtils::GetLangCode(locale);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CoreFoundationUtils::GetLangCode", rc);
        }
    }
    // Set before the work below, so a lookup made on this thread meanwhile does not enter init
    // again, and a setup that fails is not repeated at each later lookup.
    sm_bInitialized = true;
    if (!setCatalog(catalog)) {
        APPLOG_DEBUG('E', "Error setting the translation catalog %s.", catalog.c_str());
    }
    if (!sm_bLocaleSetManually) {
        std::string code;
        long rc = CoreFoundationUtils::GetLangCode(code);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CoreFoundationUtils::GetLangCode", rc);
        }
        sm_currentLocale = code;
    }
    APPLOG_DEBUG('I', "initialized catalog: %s with locale: %s", sm_currentCatalog.c_str(),
                 sm_currentLocale.c_str());
}

bool MsgCatalog::setCatalog(const std::string& catalog)
{
    CManualLockGuard hold(sm_bigGettextLock);
    // A name already current is not bound again, so the directory is worked out only when the name
    // changes.
    if (catalog == sm_currentCatalog) {
        return true;
    }
    sm_currentCatalog = catalog;
    // Happens at each change of catalogue and for the whole process: LC_ALL includes number
    // formats, so the decimal sign printf writes may change too.
    setlocale(LC_ALL, "");
    std::string directory;
    getLocalizationPath(directory);
    intl::bindtextdomain(catalog.c_str(), directory.c_str());
    intl::textdomain(catalog.c_str());
    std::string charset = intl::getCharset();
    if (charset.empty()) {
        return true;
    }
    // Compared without regard to case: catalogue compilers write "UTF-8".
    if (strcasecmp(charset.c_str(), "utf-8") == 0) {
        APPLOG_DEBUG('I', "The character set is utf-8.");
        return true;
    }
    // The binding is not undone: the catalogue stays current, and init only logs the failure.
    APPLOG_DEBUG('E', "The specified character set <%s> is unsupported.", charset.c_str());
    return false;
}

void MsgCatalog::getLocalizationPath(std::string& out)
{
    CStoragePath* storage = CStoragePath::acquireInstance();
    if (storage == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        out.clear();
        return;
    }
    out = storage->GetMainPath();
    if (!sm_localizationPath.empty()) {
        out = sm_localizationPath;
    }
    // No separator is added, so either base path must end in "/": "/tmp/t/" gives "/tmp/t/l10n".
    out += sm_localeDir;
    storage->releaseInstance();
}

void MsgCatalog::getMessage(const char* msgid, std::string& out)
{
    // Held until the text is copied into out: translation may point into the reader's mapped
    // catalogue, which another thread could unmap once the lock is free.
    CManualLockGuard hold(sm_bigGettextLock);
    out.clear();
    if (msgid == nullptr) {
        APPLOG_DEBUG('E', "Error getting the translated message. NULL pointer.");
        return;
    }
    // Must not reach the reader: gettext catalogues keep their header entry under the empty id,
    // and a lookup would return that.
    if (msgid[0] == '\0') {
        return;
    }
    if (!sm_bInitialized) {
        init(sm_defaultCatalog, std::string());
    }
    const char* translation = intl::gettextl(msgid, localeOrNull());
    if (translation == nullptr || !conversionsMatch(msgid, translation)) {
        if (translation != nullptr) {
            APPLOG_DEBUG('W', "The translation of \"%s\" changes its conversions; the English text is used.",
                         msgid);
        }
        translation = msgid;
    }
    out = translation;
}

void MsgCatalog::getMessage(const char* msgid, const std::string& catalog, std::string& out)
{
    // Spans both calls below, which take the recursive lock again, so no other thread can switch
    // the catalogue between them. The switch itself is not undone afterwards.
    CManualLockGuard hold(sm_bigGettextLock);
    out.clear();
    if (msgid == nullptr) {
        APPLOG_DEBUG('E', "Error getting the translated message. NULL pointer.");
        return;
    }
    if (msgid[0] == '\0') {
        return;
    }
    setCatalog(catalog);
    getMessage(msgid, out);
}

void MsgCatalog::getMessage(const char* singular, const char* plural, unsigned int n, std::string& out)
{
    CManualLockGuard hold(sm_bigGettextLock);
    out.clear();
    if (singular == nullptr || plural == nullptr) {
        APPLOG_DEBUG('E', "Error getting the translated message. NULL pointer.");
        return;
    }
    if (singular[0] == '\0' || plural[0] == '\0') {
        return;
    }
    if (!sm_bInitialized) {
        init(sm_defaultCatalog, std::string());
    }
    // The English rule picks the fall-back, which is also the text the conversions are checked
    // against: n = 1 takes singular, n = 0 and n = 5 take plural. The catalogue may choose its
    // form by another rule.
    const char* id = n == 1 ? singular : plural;
    const char* translation = intl::dcngettext(nullptr, singular, plural, n, 6, localeOrNull());
    if (translation == nullptr || !conversionsMatch(id, translation)) {
        translation = id;
    }
    out = translation;
}

void MsgCatalog::getMessage(MsgWithArg& message, std::string& out, bool translate)
{
    out.clear();
    if (message.isMessageEmpty()) {
        return;
    }
    if (translate) {
        if (!message.getCatalog().empty()) {
            getMessage(message.getMessage(), message.getCatalog(), out);
        } else {
            getMessage(message.getMessage(), out);
        }
    } else {
        out = message.getMessage();
    }
    const auto& arguments = message.getArguments();
    // Without arguments the conversions are left alone, so a "%s" in the text is shown as it
    // stands.
    if (arguments.empty()) {
        translateHtmlEntities(out);
        return;
    }

    // Every conversion becomes a string conversion: the characters after a
    // '%' that are digits or '$' stay, the first other one becomes 's'.
    size_t pos = 0;
    // "%d" becomes "%s" and "%2$d" becomes "%2$s", because the arguments are held as text whatever
    // type the message names. A '%' that ends the text stops the loop and stays.
    while ((pos = out.find('%', pos)) != std::string::npos && pos + 1 < out.size()) {
        size_t k = pos + 1;
        while (k < out.size() && strchr("$0123456789", out[k]) != nullptr) {
            ++k;
        }
        // The digits ran to the end of the text, so the last one is overwritten: "%12" becomes
        // "%1s".
        if (k >= out.size()) {
            k = out.size() - 1;
        }
        out[k] = 's';
        pos = k + 1;
    }
    // Plain "%s" conversions are numbered in order of appearance.
    unsigned int number = 1;
    while (out.size() >= 2) {
        size_t at = out.find("%s");
        if (at == std::string::npos) {
            break;
        }
        // "%s of %s" becomes "%1$s of %2$s". The new form no longer contains "%s", which is what
        // ends the loop. A conversion with a width, such as "%5s", is not found here and gets its
        // position in substituteArguments.
        out.replace(at, 2, "%" + std::to_string(number) + "$s");
        ++number;
    }

    std::vector<const char*> values;
    for (const auto& argument : arguments) {
        // Points into the message's own arguments, which must stay unchanged until
        // substituteArguments has returned.
        values.push_back(argument.c_str());
        if (values.size() == kMaxArguments) {
            break;
        }
    }
    std::string result;
    substituteArguments(out, values, result);
    out = result;
    SecureString<std::string>::Reset(result);
    // Comes last, so a '%' written as "&#37;" is never taken for a conversion; references inside
    // the argument values are decoded as well.
    translateHtmlEntities(out);
}

void MsgCatalog::translateHtmlEntities(std::string& text)
{
    // Decoding works on a copy, so that a malformed reference can leave text untouched even after
    // earlier ones were decoded: "&#65; &#b;" stays whole.
    SecureString<std::string> work(text.c_str());
    std::string& w = work;
    for (;;) {
        size_t amp = w.find("&#");
        if (amp == std::string::npos) {
            break;
        }
        size_t semi = w.find(';', amp);
        // Unlike a malformed number, a missing ';' keeps what was decoded so far: "&#65; &#66"
        // gives "A &#66".
        if (semi == std::string::npos) {
            break;
        }
        size_t digitsAt = amp + 2;
        int base = 10;
        if (digitsAt < w.size() && (w[digitsAt] == 'x' || w[digitsAt] == 'X')) {
            ++digitsAt;
            base = 16;
        }
        const char* start = w.c_str() + digitsAt;
        char* end = nullptr;
        // For "&#x41;" digitsAt is 3 and strtol reads two digits, which ends at 5, the index of
        // the ';', and gives 65, "A".
        long value = strtol(start, &end, base);
        size_t read = static_cast<size_t>(end - start);
        // Valid only when the number ends exactly at the first ';'.
        if (digitsAt + read != semi) {
            return;  // not a reference: the text stays exactly as it came
        }
        std::string replacement(1, static_cast<char>(value & 0xFF));
        // One character replaces at least three, so w shrinks in each round and the search from
        // the start comes to an end.
        w.replace(amp, semi - amp + 1, replacement);
    }
    text.assign(w.c_str());
}

std::string MsgCatalog::msgFormat(const char* format, ...)
{
    if (format == nullptr) {
        return std::string();
    }
    char buffer[kMaxMessageText + 1];
    va_list args;
    va_start(args, format);
    // Longer text is cut to fit and still terminated, so the string built below stops inside
    // buffer.
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::string result(buffer);
    // The arguments may be secrets; a plain memset before return is a dead
    // store the compiler may drop.
    SecureWipe(buffer, result.size());
    return result;
}

// path must end in "/". It is read only when a catalogue is bound, so a name already current needs
// initCatalog and a new setCatalog to pick it up.
void MsgCatalog::setLocalizationPath(const std::string& path)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_localizationPath = path;
}

// Works from the next lookup on, as the locale is passed with each one. A later init replaces it
// unless sm_bLocaleSetManually is set.
void MsgCatalog::setCurrentLocale(const std::string& locale)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_currentLocale = locale;
}

void* MsgCatalog::getLocalizationDataPtr()
{
    CManualLockGuard hold(sm_bigGettextLock);
    return sm_pLocalizationData;
}

// Stores the pointer only: this class neither reads nor frees the data, and the length is set by a
// separate call.
void MsgCatalog::setLocalizationDataPtr(void* data)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_pLocalizationData = data;
}

int MsgCatalog::getLocalizationDataLength()
{
    CManualLockGuard hold(sm_bigGettextLock);
    return sm_localizationDataLength;
}

void MsgCatalog::setLocalizationDataLength(int length)
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_localizationDataLength = length;
}

// Makes the next setCatalog bind even the same name again. sm_bInitialized stays as it is, so
// lookups do not start init because of this.
void MsgCatalog::initCatalog()
{
    CManualLockGuard hold(sm_bigGettextLock);
    sm_currentCatalog.clear();
}

// Resets each static but the lock, which is held meanwhile. A static added to the class needs its
// line here, or its value carries over from one test to the next.
void MsgCatalog::ResetForTesting()
{
    CManualLockGuard hold(sm_bigGettextLock);
    intl::resetForTesting();
    sm_localeDir = kLocaleDir;
    sm_defaultCatalog = kDefaultCatalog;
    sm_currentCatalog.clear();
    sm_currentLocale.clear();
    sm_localizationPath.clear();
    sm_bInitialized = false;
    sm_bLocaleSetManually = false;
    sm_pLocalizationData = nullptr;
    sm_localizationDataLength = 0;
    setlocale(LC_ALL, "C");
}

// Passes only the default catalogue's name to the reader. Texts already handed out are copies and
// stay valid.
void MsgCatalog::unmap()
{
    CManualLockGuard hold(sm_bigGettextLock);
    if (!sm_defaultCatalog.empty()) {
        intl::unmapdb(sm_defaultCatalog.c_str());
    }
}

// A failure is logged but not returned, so a caller passes an empty string and tests whether it is
// still empty, as GetLangCodeFromSupportedLangs does.
void MsgCatalog::getLangCode(std::string& code)
{
    long rc = CoreFoundationUtils::GetLangCode(code);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CoreFoundationUtils::GetLangCode", rc);
    }
}

// Picks the exact entry for langCode, else the shortest one starting with the same language;
// Chinese is settled apart. A return of 0 does not promise a choice: out is empty when nothing
// matches and untouched when supported is empty.
long MsgCatalog::GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                               std::string langCode)
{
    if (supported.empty()) {
        return 0;
    }
    out.clear();
    if (langCode.empty()) {
        getLangCode(langCode);
        if (langCode.empty()) {
            APPLOG_RETURN_CODE('E', "MsgCatalog::GetLangCode", GLOBAL_ERROR_UNEXPECTED);
            return GLOBAL_ERROR_UNEXPECTED;
        }
    }
    // Shortest first, so the plain language wins over its regions: for "fr-CA" and the entries
    // "fr-fr" and "fr" the candidate is "fr". The list is a copy, so the caller's order is kept.
    std::sort(supported.begin(), supported.end(), sortLangCodeByLength);
    size_t dash = langCode.find('-');
    // langCode needs a part after a dash; a bare "fr" ends here with out empty.
    if (dash == std::string::npos) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string language = langCode.substr(0, dash);
    std::string candidate;
    bool chinese = false;
    for (const std::string& entry : supported) {
        if (entry == langCode) {
            out = entry;
            return 0;
        }
        if (candidate.empty() && entry.compare(0, language.size(), language) == 0) {
            if (langCode.size() >= 5 && language == "zh") {
                chinese = true;
                break;
            }
            // The loop goes on after this, because a longer entry may still match exactly.
            candidate = entry;
        }
    }
    if (chinese) {
        std::string region = langCode.substr(dash + 1);
        for (char& c : region) {
            // tolower is defined only for unsigned char values and EOF, hence the cast of a char
            // that may be negative.
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        // Cuts a region off behind the script: "zh-Hant-HK" gives "hant-hk", then "hant", and so
        // "zh-tw". The shorter "zh-HK" gives "hk" directly, with the same result.
        if (langCode.size() >= 8) {
            size_t cut = region.find('-');
            if (cut != std::string::npos) {
                region.resize(cut);
            }
        }
        out = (region == "tw" || region == "mo" || region == "hk" || region == "hant") ? "zh-tw" : "zh-cn";
        return 0;
    }
    out = candidate;
    return 0;
}
