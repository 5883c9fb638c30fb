/*
 * Keeps one preference file's values in memory, loads them from XML and writes them back as a
 * complete file. A load feeds the text to the XML parser, then cuts the headend-selection cache
 * out of the raw text with the scanner helpers below, and finally takes a committed snapshot.
 * Setters change the current values and raise m_pendingUpdate, without which neither save writes.
 * Each save mixes current values of one group with committed values of the other, so one group's
 * unsaved edits do not slip into the file with the other's. A snapshot moves forward only after a
 * write succeeds.
 */
#include "Api/UserPreferences.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "Api/xml/XmlPrefMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/Xml/XmlParser.h"
#include "Common/Xml/ZVCSaxWriter.h"
#include "include/ResultCodes.h"

// These strings serve both as keys of the value maps and as element names in the file, so changing
// one makes saves use a name that existing files do not contain. They are initialised at run time,
// so a UserPreferences built during another source file's static initialisation could see them
// still empty.
const std::string UserPreferences::KeystrandPreferences = "KeystrandPreferences";
const std::string UserPreferences::DefaultUser = "DefaultUser";
const std::string UserPreferences::DefaultSecondUser = "DefaultSecondUser";
const std::string UserPreferences::DefaultHost = "DefaultHost";
const std::string UserPreferences::DefaultHostName = "DefaultHostName";
const std::string UserPreferences::DefaultHostAddress = "DefaultHostAddress";
const std::string UserPreferences::DefaultGroup = "DefaultGroup";
const std::string UserPreferences::ProxyHost = "ProxyHost";
const std::string UserPreferences::ProxyPort = "ProxyPort";
const std::string UserPreferences::SDITokenTypeName = "SDITokenType";
// Must stay equal to a key of m_tokenTypes, because the constructor stores it as the initial token
// name and convertSDITokenType looks it up there.
const std::string UserPreferences::NoSDIToken = "none";
const std::string UserPreferences::ClientCertThumbprint = "ClientCertificateThumbprint";
const std::string UserPreferences::MultiClientCertThumbprints = "MultipleClientCertificateThumbprints";
const std::string UserPreferences::MultiClientCertThumbprintEntry = "Thumbprint";
const std::string UserPreferences::ServerCertThumbprint = "ServerCertificateThumbprint";
const std::string UserPreferences::HeadendSelectionCache = "HeadendSelectionCache";
const std::string UserPreferences::ControllablePreferences = "ControllablePreferences";

UserPreferences::UserPreferences(PreferenceScope scope, const std::vector<bool>& cachingFlags,
                                 const std::string& userName)
    : m_pendingUpdate(false), m_sdiTokenType(NoSDIToken), m_lock(), m_cachingFlags(cachingFlags)
{
    // writeFile indexes this vector by option without a bounds check, so it must hold
    // RestrictPrefCaching_Count entries. Flags the caller did not supply count as "not
    // restricted", and surplus ones are dropped.
    m_cachingFlags.resize(RestrictPrefCaching_Count, false);
    m_tokenTypes["none"] = SDITokenType_None;
    m_tokenTypes["hardware"] = SDITokenType_Hardware;
    m_tokenTypes["software"] = SDITokenType_Software;
    // Both copies need the scope: writeFile reads it from the current one to choose the file mode,
    // and the two are assigned to each other on load and save.
    m_committedControllable.setPreferencesType(scope);
    m_currentControllable.setPreferencesType(scope);

    m_fileName = (scope == PreferenceScope_Global) ? ".keystrand_global" : ".keystrand";
    m_directory = getPreferenceDir(scope, userName);
    // The object remains usable without a directory: getters and setters work in memory,
    // loadPreferences returns at once, and a save with pending changes fails with
    // GLOBAL_ERROR_NOT_INITIALIZED.
    if (m_directory.empty()) {
        APPLOG_DEBUG('W', "No directory for the preference file %s; using defaults.", m_fileName.c_str());
        return;
    }
    // Comes last because loading needs the directory, the file name and the sized caching flags to
    // be in place.
    loadPreferences();
}

// Nothing is saved on destruction; changes that were not stored explicitly are lost.
UserPreferences::~UserPreferences() = default;

std::string UserPreferences::getPreferenceDir(PreferenceScope scope, const std::string& userName)
{
    if (scope != PreferenceScope_User && scope != PreferenceScope_Global) {
        APPLOG_DEBUG('E', "Unsupported preference scope while getting directory");
        return std::string();
    }
    CStoragePath* storage = CStoragePath::acquireInstance();
    if (storage == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string directory = storage->GetPreferencePath(scope == PreferenceScope_User, userName);
    // Pairs with acquireInstance above. The path is already held in a local string, so the checks
    // below can return without leaking the instance.
    storage->releaseInstance();
    // An unknown user has no home: never fall back to the current directory.
    if (directory.empty() || directory[0] != '/') {
        APPLOG_DEBUG('E', "No home directory for user \"%s\"; preferences are not read or saved.",
                     userName.c_str());
        return std::string();
    }
    // Callers append the file name directly: "/home/u" becomes "/home/u/", which then gives
    // "/home/u/.keystrand".
    if (directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::string UserPreferences::getPreferenceXml(const std::string& path)
{
    // An unreadable file gives the same empty result as an empty one, and loadPreferences takes
    // both as "nothing to load".
    if (!fileIsReadable(path)) {
        return std::string();
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    // Catches a file that could not be opened, which has failbit set but not eofbit. An empty file
    // does not end up here: inserting no characters sets failbit on content, not on file.
    if (!file.good() && !file.eof()) {
        APPLOG_DEBUG('E', "Error reading file %s.", path.c_str());
        return std::string();
    }
    std::string text = content.str();
    // Text after the first NUL is dropped here, before loading, so the XML parser and the raw-text
    // cache search work on the same characters.
    std::string::size_type nul = text.find('\0');
    if (nul != std::string::npos) {
        text.erase(nul);
    }
    return text;
}

namespace {

// The bare name without '<' or '>', so one search finds start and end tags alike; extractAHSCache
// adds the bracket on each side itself.
const std::string kCacheMarker = "SelectionEntry";

bool StartsAt(const std::string& text, size_t at, const char* prefix)
{
    // Near the end of the text compare sees a shorter piece and gives false. An offset beyond
    // text.size() would throw, so callers pass only offsets inside the text or at its end.
    return text.compare(at, strlen(prefix), prefix) == 0;
}

// Just past the '>' ending the markup that opens at `at`; a quoted text
// (an attribute value, a literal) may hold a '>'. A declaration also ends
// at the '[' of its internal subset, whose own markup is then walked like
// the rest. npos when the text ends first.
size_t TagEnd(const std::string& text, size_t at, bool declaration)
{
    // Holds the quote character that is open now, or 0 outside quotes. In <a b="x>y"> scanned from
    // 0, the '>' at offset 7 is inside quotes and is passed over; the one at 10 ends the tag and
    // the result is 11.
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            // Only the same character closes a quote, so an apostrophe inside a double-quoted
            // value does not end it.
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>' || (declaration && c == '[')) {
            return i + 1;
        }
    }
    return std::string::npos;
}

// Just past the comment, text section, processing instruction or
// declaration that opens at `at`; `at` itself when an element tag opens
// there.
size_t SkipNonElement(const std::string& text, size_t at)
{
    // These must be tried before the general "<!" case below. As a declaration, "<![CDATA[" would
    // end at its first '[', and the section's content would then be walked as if it were markup.
    static const struct {
        const char* open;
        const char* close;
    } kSpans[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& span : kSpans) {
        if (StartsAt(text, at, span.open)) {
            // The search starts behind the opener, so characters of the opener cannot be taken for
            // part of the closer. An unclosed span gives npos, which ends the walk in
            // CacheContents.
            const size_t close = text.find(span.close, at + strlen(span.open));
            return close == std::string::npos ? close : close + strlen(span.close);
        }
    }
    return StartsAt(text, at, "<!") ? TagEnd(text, at, true) : at;
}

// Whether the element tag at `at` is a start (or end) tag of the cache.
bool NamesCache(const std::string& text, size_t at, bool endTag)
{
    const std::string& name = UserPreferences::HeadendSelectionCache;
    // Skips "</" or "<" to reach the name. The "</" is verified before the name is compared, which
    // also keeps start within the text.
    const size_t start = at + (endTag ? 2 : 1);
    if ((endTag && !StartsAt(text, at, "</")) || text.compare(start, name.size(), name) != 0) {
        return false;
    }
    const size_t after = start + name.size();
    // The name must be followed by white space, '/' or '>'; otherwise a longer element name that
    // merely begins with the cache's name would match.
    return after < text.size() && std::string(" \t\r\n/>").find(text[after]) != std::string::npos;
}

// The raw content of each "HeadendSelectionCache" element, in document
// order, as [begin, end) offsets. Comments, text sections and declarations
// are stepped over whole, so a tag written inside another value is none.
std::vector<std::pair<size_t, size_t>> CacheContents(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> contents;
    // While this is set, only the cache's end tag is looked for, so contents never nest or
    // overlap. An element whose end tag is missing adds nothing to the result.
    size_t open = std::string::npos;  // content start of the cache element open now
    size_t at = text.find('<');
    while (at != std::string::npos) {
        size_t next = SkipNonElement(text, at);
        // An unchanged offset means that an element tag opens here; anything else has been stepped
        // over and cannot open or close the cache.
        if (next == at) {
            next = TagEnd(text, at, false);
            if (open == std::string::npos) {
                // A self-closing tag has '/' just before its '>', at next - 2. It has no content
                // and no end tag, so treating it as open would run on to the end tag of some later
                // cache element.
                if (next != std::string::npos && text[next - 2] != '/' && NamesCache(text, at, false)) {
                    open = next;
                }
            } else if (NamesCache(text, at, true)) {
                contents.emplace_back(open, at);
                open = std::string::npos;
            }
        }
        at = next == std::string::npos ? next : text.find('<', next);
    }
    return contents;
}

// The cache value's own text. Content that is character data only (text
// and text sections, as the preference writer stores the cache) gives its
// characters: the sections unwrapped and the references the writer makes
// resolved, so that a value it had to split or escape reads back whole.
// Content holding markup (entries stored as plain elements) is the value
// as written.
std::string CacheOwnText(const std::string& text, size_t begin, size_t end)
{
    // Each reference is resolved once, left to right, and the scan moves on behind it: "&amp;lt;"
    // gives "&lt;", not "<". A reference that is not in this table is copied as written.
    static const struct {
        const char* reference;
        char character;
    } kReferences[] = {{"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
                       {"&quot;", '"'}, {"&apos;", '\''}, {"&#13;", '\r'}};
    static const char kSection[] = "<![CDATA[";
    std::string own;
    size_t at = begin;
    while (at < end) {
        // The only '<' allowed in plain character data opens a text section that closes before
        // end. At any other, what was gathered so far is dropped and the whole raw content is
        // returned.
        if (text[at] == '<') {
            const size_t close =
                StartsAt(text, at, kSection) ? text.find("]]>", at + strlen(kSection)) : std::string::npos;
            if (close == std::string::npos || close >= end) {
                return text.substr(begin, end - begin);
            }
            // Neighbouring sections join without a gap, which restores a value split around "]]>":
            // <![CDATA[x]]]]><![CDATA[>y]]> gives "x]]" and then ">y", together "x]]>y".
            own.append(text, at + strlen(kSection), close - at - strlen(kSection));
            at = close + 3;
            continue;
        }
        bool resolved = false;
        if (text[at] == '&') {
            for (const auto& entry : kReferences) {
                if (StartsAt(text, at, entry.reference)) {
                    own += entry.character;
                    at += strlen(entry.reference);
                    resolved = true;
                    break;
                }
            }
        }
        if (!resolved) {
            own += text[at++];
        }
    }
    return own;
}

}  // namespace

// Sets the headend-selection cache from the "SelectionEntry" markers of the
// cache element's own text; leaves it alone without them. The cache's inner
// format belongs to headend selection: whether it was stored as a text
// section or as plain elements, it runs from the first entry's start tag to
// the last entry's end tag. Only the cache's own markers count: one in
// another value would widen the cut over other elements' XML, and every
// save would then store a larger cache.
void UserPreferences::extractAHSCache(const std::string& text)
{
    // The first cache element that contains a marker wins; earlier ones without a marker are
    // passed over and later ones are not looked at.
    for (const std::pair<size_t, size_t>& content : CacheContents(text)) {
        const std::string own = CacheOwnText(text, content.first, content.second);
        const size_t first = own.find(kCacheMarker);
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = own.rfind(kCacheMarker);
        // Steps back over the '<' of the first start tag, while end below takes in the '>' of the
        // last end tag. For <SelectionEntry>a</SelectionEntry> the markers are at 1 and 19, so the
        // cut is 0 to 19 + 14 + 1 = 34, the whole string. Both ends are clamped for a marker that
        // touches the edge of the text.
        const size_t begin = first == 0 ? 0 : first - 1;
        const size_t end = std::min(own.size(), last + kCacheMarker.size() + 1);
        // The setter takes m_lock again while loadPreferences holds it, which works only because
        // the lock is recursive.
        setAHSCacheXML(own.substr(begin, end - begin));
        return;
    }
}

void UserPreferences::loadPreferences()
{
    CManualLockGuard guard(m_lock);
    if (m_directory.empty()) {
        return;
    }
    const std::string path = m_directory + m_fileName;
    std::string text = getPreferenceXml(path);
    // With nothing to read, the current values and the committed snapshot both stay as they are;
    // on a new object the snapshot is therefore still empty.
    if (text.empty()) {
        return;
    }
    XmlPrefMgr sink(*this);
    XmlParser parser(&sink);
    // A file that does not parse returns before the snapshot is taken, so the committed values
    // remain those of the last successful load or save.
    if (parser.parseXml(text) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "loadPreferences", GLOBAL_ERROR_UNEXPECTED,
                               "Unable to parse preference xml file <%s>.", path.c_str());
        return;
    }
    // Must run before the snapshot below. Otherwise the committed values would lack the cache, and
    // clearPendingPreferences would later put back an outdated one.
    extractAHSCache(text);
    backupAutomaticPreferences();
    m_committedControllable = m_currentControllable;
    m_pendingUpdate = false;
}

bool UserPreferences::restricted(unsigned int mask) const
{
    // Flag n is tested against bit n, and the limit of 32 keeps the shift defined.
    // CacheMask_Credentials, 0x2A, has bits 1, 3 and 5, so any one of those flags restricts the
    // value. Bit 5 is in every mask, so flag 5 alone restricts them all.
    for (size_t flag = 0; flag < m_cachingFlags.size() && flag < 32; ++flag) {
        if (m_cachingFlags[flag] && (mask & (1u << flag)) != 0) {
            return true;
        }
    }
    return false;
}

void UserPreferences::setValue(std::string& field, const std::string& value, unsigned int mask)
{
    // A value the policy keeps out of the file forces a rewrite that drops it.
    if (restricted(mask) && !value.empty()) {
        m_pendingUpdate = true;
    }
    // A restricted value is stored in memory like any other; the policy is applied only when
    // writeFile chooses what to write. Setting an unrestricted field to the value it already has
    // does not ask for a save.
    if (field != value) {
        m_pendingUpdate = true;
        field = value;
    }
}

std::map<std::string, std::string> UserPreferences::currentValues() const
{
    // A new remembered value has to be added here, to the rows in writeFile and to
    // clearPendingPreferences. If it is missing here, writeFile finds no entry and writes its
    // element empty. The thumbprint list is kept apart because it is not a single string.
    std::map<std::string, std::string> values;
    values[DefaultUser] = m_defaultUser;
    values[DefaultSecondUser] = m_defaultSecondUser;
    values[DefaultHostName] = m_defaultHostName;
    values[DefaultHostAddress] = m_defaultHostAddress;
    values[DefaultGroup] = m_defaultGroup;
    values[ProxyHost] = m_proxyHost;
    values[ProxyPort] = m_proxyPort;
    values[SDITokenTypeName] = m_sdiTokenType;
    values[ClientCertThumbprint] = m_clientCertThumbprint;
    values[ServerCertThumbprint] = m_serverCertThumbprint;
    values[HeadendSelectionCache] = m_ahsCache;
    return values;
}

void UserPreferences::backupAutomaticPreferences()
{
    // Makes the current remembered values the committed ones. Call it only when they match the
    // file, that is after a load or a successful write, since clearPendingPreferences returns to
    // this state.
    m_committedValues = currentValues();
    m_committedLists.clear();
    m_committedLists[MultiClientCertThumbprints] = m_multiClientCertThumbprints;
}

std::string UserPreferences::committed(const std::string& name) const
{
    std::map<std::string, std::string>::const_iterator found = m_committedValues.find(name);
    // A name that was never committed gives an empty string, so rolling back before any load or
    // save clears the field.
    return found == m_committedValues.end() ? std::string() : found->second;
}

namespace {

// A value XML cannot carry (broken UTF-8, a control character) would make
// the writer refuse the whole file, and every later save with it: such a
// value is written empty instead, and only its name is logged (it may be a
// user name).
long writeValue(SaxWriterIfc* writer, const std::string& name, const std::string& value)
{
    if (!ZVCSaxWriter::IsValidText(value)) {
        APPLOG_DEBUG('W', "The value of %s cannot be written as XML; it is saved empty.",
                     name.c_str());
        // Returning 0 lets the caller go on and close the element, so the rest of the document
        // stays well formed.
        return 0;
    }
    return writer->characters(value);
}

}  // namespace

long UserPreferences::StoreAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value)
{
    // Despite the name, this writes an element with text, such as <ProxyPort>8080</ProxyPort>, not
    // an XML attribute. The first nonzero code stops the remaining steps and is returned.
    long result = writer->startElement(name, nullptr);
    if (result == 0) {
        result = writeValue(writer, name, value);
    }
    if (result == 0) {
        result = writer->endElement(name);
    }
    return result;
}

long UserPreferences::StoreControllablePreference(SaxWriterIfc* writer, Preference* preference)
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId());
    long result = writer->startElement(name, nullptr);
    if (result == 0) {
        result = writeValue(writer, name, preference->getPreferenceValue());
    }
    // Children are written recursively inside the parent's element, after its own value and before
    // its end tag. Once a step has failed, the loop runs on without writing.
    for (Preference* child : preference->getChildren()) {
        if (result == 0 && child != nullptr) {
            result = StoreControllablePreference(writer, child);
        }
    }
    if (result == 0) {
        result = writer->endElement(name);
    }
    return result;
}

long UserPreferences::writeFile(const std::map<std::string, std::string>& values,
                                const std::list<std::string>& thumbprints, const PreferenceInfo& controllable)
{
    if (m_directory.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "UserPreferences::writeFile", GLOBAL_ERROR_NOT_INITIALIZED,
                               "No directory for the preference file %s.", m_fileName.c_str());
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    // Values XML cannot carry are left out (writeValue); the writer still
    // refuses a bad name itself, and its writeDocument then fails.
    ZVCSaxWriter writer(m_directory, m_fileName, KeystrandPreferences);
    // The mode has to be set before writeDocument. 0600 lets only the owner read and write the
    // file; the global file keeps the writer's default.
    if (m_currentControllable.getPreferencesType() == PreferenceScope_User) {
        // The user's file holds user names and certificate thumbprints.
        writer.setNewFileMode(0600);
    }
    writer.startDocument(nullptr);
    // Results of single rows are not checked here; the outcome of the whole write is taken from
    // writeDocument at the end.
    auto row = [&](const std::string& name) {
        std::map<std::string, std::string>::const_iterator found = values.find(name);
        StoreAttribute(&writer, name, found == values.end() ? std::string() : found->second);
    };

    // A restricted group is left out completely, without even an empty element. As the whole file
    // is rewritten, this also removes values that an earlier save had stored. The conditions here
    // must agree with the masks passed to setValue.
    if (m_cachingFlags[RestrictPrefCaching_All]) {
        APPLOG_DEBUG('I', "Local policy setting restricts caching preference information.");
    } else {
        if (m_cachingFlags[RestrictPrefCaching_CredentialsAndThumbprints]) {
            APPLOG_DEBUG('I',
                         "Local policy setting restricts caching user names, certificates thumbprint "
                         "preference information.");
        } else {
            if (m_cachingFlags[RestrictPrefCaching_Credentials]) {
                APPLOG_DEBUG('I',
                             "Local policy setting restricts caching user names preference information.");
            } else {
                row(DefaultUser);
                row(DefaultSecondUser);
            }
            if (m_cachingFlags[RestrictPrefCaching_Thumbprints]) {
                APPLOG_DEBUG('I',
                             "Local policy setting restricts caching certificates thumbprint preference "
                             "information.");
            } else {
                row(ClientCertThumbprint);
                // The enclosing element is written even when the list is empty; each thumbprint
                // becomes one child element, in list order.
                writer.startElement(MultiClientCertThumbprints, nullptr);
                for (const std::string& thumbprint : thumbprints) {
                    StoreAttribute(&writer, MultiClientCertThumbprintEntry, thumbprint);
                }
                writer.endElement(MultiClientCertThumbprints);
                row(ServerCertThumbprint);
            }
        }
        row(DefaultHostName);
        row(DefaultHostAddress);
        row(DefaultGroup);
        row(ProxyHost);
        row(ProxyPort);
        row(SDITokenTypeName);
        if (m_cachingFlags[RestrictPrefCaching_AutomaticServerSelection]) {
            APPLOG_DEBUG('I',
                         "Local policy setting restricts caching automatic headend selection information.");
        } else {
            std::map<std::string, std::string>::const_iterator cache = values.find(HeadendSelectionCache);
            // Unlike the other values, an empty cache gets no element at all.
            if (cache != values.end() && !cache->second.empty()) {
                row(HeadendSelectionCache);
            }
        }
    }

    // Outside the policy branches: the controllable preferences are written whatever the caching
    // flags say.
    writer.startElement(ControllablePreferences, nullptr);
    for (Preference* preference : controllable.getListPreferences()) {
        if (preference != nullptr) {
            StoreControllablePreference(&writer, preference);
        }
    }
    writer.endElement(ControllablePreferences);
    writer.endDocument();
    return writer.writeDocument();
}

long UserPreferences::storeAutomaticPreferences()
{
    CManualLockGuard guard(m_lock);
    if (!m_pendingUpdate) {
        return 0;
    }
    // Pairs the current remembered values with the last committed controllable preferences, so
    // controllable edits that have not been stored yet stay out of the file.
    long result = writeFile(currentValues(), m_multiClientCertThumbprints, m_committedControllable);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ZVCSaxWriter::writeDocument", result,
                               "Write of user preferences failed.");
        return result;
    }
    // Reached only after a successful write. On failure the old snapshot stays, and
    // clearPendingPreferences can still go back to it.
    backupAutomaticPreferences();
    return 0;
}

bool UserPreferences::storeControllablePreferences()
{
    CManualLockGuard guard(m_lock);
    if (!m_pendingUpdate) {
        return true;
    }
    // The reverse of storeAutomaticPreferences: remembered values come from the snapshot, so an
    // unsaved user or host is not written. The server certificate thumbprint and the
    // headend-selection cache are the exceptions and go out with their current values.
    std::map<std::string, std::string> values = m_committedValues;
    values[ServerCertThumbprint] = m_serverCertThumbprint;
    values[HeadendSelectionCache] = m_ahsCache;
    std::list<std::string> thumbprints;
    std::map<std::string, std::list<std::string>>::const_iterator list =
        m_committedLists.find(MultiClientCertThumbprints);
    // The list is absent until the first load or save has committed one; an empty list is written
    // in that case.
    if (list != m_committedLists.end()) {
        thumbprints = list->second;
    }
    long result = writeFile(values, thumbprints, m_currentControllable);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "UserPreferences::storePreferences", result,
                               "Write of user preferences failed.");
        return false;
    }
    m_committedControllable = m_currentControllable;
    return true;
}

void UserPreferences::clearPendingPreferences()
{
    CManualLockGuard guard(m_lock);
    // Each field goes back to its committed value directly, not through its setter, because
    // setValue would raise m_pendingUpdate again.
    m_defaultUser = committed(DefaultUser);
    m_defaultSecondUser = committed(DefaultSecondUser);
    m_defaultHostName = committed(DefaultHostName);
    m_defaultHostAddress = committed(DefaultHostAddress);
    m_defaultGroup = committed(DefaultGroup);
    m_proxyHost = committed(ProxyHost);
    m_proxyPort = committed(ProxyPort);
    // Before anything has been committed this becomes an empty name rather than "none";
    // convertSDITokenType reads both as SDITokenType_None.
    m_sdiTokenType = committed(SDITokenTypeName);
    m_clientCertThumbprint = committed(ClientCertThumbprint);
    m_serverCertThumbprint = committed(ServerCertThumbprint);
    m_ahsCache = committed(HeadendSelectionCache);
    std::map<std::string, std::list<std::string>>::const_iterator list =
        m_committedLists.find(MultiClientCertThumbprints);
    m_multiClientCertThumbprints = list == m_committedLists.end() ? std::list<std::string>() : list->second;
    m_pendingUpdate = false;
}

void UserPreferences::hasUpdates(bool pending)
{
    CManualLockGuard guard(m_lock);
    // Overrides the flag by hand: true makes the next save write even if no value changed, and
    // false makes both saves return success without writing until something raises it again.
    m_pendingUpdate = pending;
}

bool UserPreferences::hasUpdates()
{
    CManualLockGuard guard(m_lock);
    return m_pendingUpdate;
}

void UserPreferences::setControllablePreference(const std::string& name, const std::string& value,
                                                std::map<std::string, std::string>& attributes,
                                                const std::string& parent)
{
    CManualLockGuard guard(m_lock);
    // The flag is raised only when addNewPreference returns true; otherwise no save is requested.
    if (m_currentControllable.addNewPreference(name, value, attributes, parent)) {
        m_pendingUpdate = true;
    }
}

std::string UserPreferences::getAutomaticPreferenceValue(AutoPreferenceId id)
{
    CManualLockGuard guard(m_lock);
    // The leading "::" is required. Inside the class the plain name means the static string
    // member, while the id to compare with is the enumerator at global scope.
    if (id != ::HeadendSelectionCache) {
        APPLOG_DEBUG('E', "Automatic preference id %d is not defined.", static_cast<int>(id));
        return std::string();
    }
    return m_ahsCache;
}

long UserPreferences::setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value)
{
    CManualLockGuard guard(m_lock);
    if (id != ::HeadendSelectionCache) {
        APPLOG_RETURN_CODE_MSG('E', "UserPreferences::setAutomaticPreferenceValue", GLOBAL_ERROR_UNEXPECTED,
                               "Automatic preference id %d is not defined.", static_cast<int>(id));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Goes through the ordinary setter, so the caching policy and the change check apply here as
    // well.
    setAHSCacheXML(value);
    return 0;
}

// Returns by value, so the caller's copy stays valid after the lock is released and another thread
// changes the field.
#define USERPREF_GETTER(function, field)    \
    std::string UserPreferences::function() \
    {                                       \
        CManualLockGuard guard(m_lock);     \
        return field;                       \
    }
// The mask must name the same policy group under which writeFile stores the field. If they differ,
// a restricted value may not request the rewrite that removes it from the file.
#define USERPREF_SETTER(function, field, mask)               \
    void UserPreferences::function(const std::string& value) \
    {                                                        \
        CManualLockGuard guard(m_lock);                      \
        setValue(field, value, mask);                        \
    }

USERPREF_GETTER(getDefaultUser, m_defaultUser)
USERPREF_GETTER(getDefaultSecondUser, m_defaultSecondUser)
USERPREF_GETTER(getDefaultHostName, m_defaultHostName)
USERPREF_GETTER(getDefaultHostAddress, m_defaultHostAddress)
USERPREF_GETTER(getDefaultGroup, m_defaultGroup)
USERPREF_GETTER(getProxyHost, m_proxyHost)
USERPREF_GETTER(getProxyPort, m_proxyPort)
USERPREF_GETTER(getAHSCacheXML, m_ahsCache)
USERPREF_GETTER(getClientCertThumbprint, m_clientCertThumbprint)
USERPREF_GETTER(getServerCertThumbprint, m_serverCertThumbprint)

USERPREF_SETTER(setDefaultUser, m_defaultUser, CacheMask_Credentials)
USERPREF_SETTER(setDefaultSecondUser, m_defaultSecondUser, CacheMask_Credentials)
USERPREF_SETTER(setDefaultHostName, m_defaultHostName, CacheMask_Other)
USERPREF_SETTER(setDefaultHostAddress, m_defaultHostAddress, CacheMask_Other)
USERPREF_SETTER(setDefaultGroup, m_defaultGroup, CacheMask_Other)
USERPREF_SETTER(setProxyHost, m_proxyHost, CacheMask_Other)
USERPREF_SETTER(setProxyPort, m_proxyPort, CacheMask_Other)
USERPREF_SETTER(setAHSCacheXML, m_ahsCache, CacheMask_HeadendSelection)
USERPREF_SETTER(setClientCertThumbprint, m_clientCertThumbprint, CacheMask_Thumbprints)
USERPREF_SETTER(setServerCertThumbprint, m_serverCertThumbprint, CacheMask_Thumbprints)

#undef USERPREF_GETTER
#undef USERPREF_SETTER

std::list<std::string> UserPreferences::getMultiClientCertThumbprints()
{
    CManualLockGuard guard(m_lock);
    return m_multiClientCertThumbprints;
}

bool UserPreferences::hasClientCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    // An empty string stands for "no thumbprint", so setting the value to "" removes it.
    return !m_clientCertThumbprint.empty();
}

bool UserPreferences::hasServerCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    return !m_serverCertThumbprint.empty();
}

bool UserPreferences::hasMultiClientCertThumbprints()
{
    CManualLockGuard guard(m_lock);
    return !m_multiClientCertThumbprints.empty();
}

void UserPreferences::setMultiClientCertThumbprints(const std::list<std::string>& values)
{
    CManualLockGuard guard(m_lock);
    // Applies the rules of setValue to a list. The comparison below depends on order, so the same
    // thumbprints in a different order count as a change.
    if (restricted(CacheMask_Thumbprints) && !values.empty()) {
        m_pendingUpdate = true;
    }
    if (m_multiClientCertThumbprints != values) {
        m_pendingUpdate = true;
        m_multiClientCertThumbprints = values;
    }
}

SDITokenType UserPreferences::getSDITokenType()
{
    CManualLockGuard guard(m_lock);
    // The type is kept as its text name, the form used in the file, and converted on each access.
    // A name that is not recognised therefore shows up here, as a log entry and SDITokenType_None,
    // and not while loading.
    return convertSDITokenType(m_sdiTokenType);
}

void UserPreferences::setSDITokenType(SDITokenType type)
{
    CManualLockGuard guard(m_lock);
    setValue(m_sdiTokenType, convertSDITokenType(type), CacheMask_Other);
}

SDITokenType UserPreferences::convertSDITokenType(const std::string& name) const
{
    // An empty name is a normal state, for example after a rollback with nothing committed, so it
    // is not logged as an error.
    if (name.empty()) {
        return SDITokenType_None;
    }
    // The match is exact and case-sensitive: "hardware" is found, "Hardware" is logged as invalid
    // and gives SDITokenType_None.
    std::map<std::string, SDITokenType>::const_iterator found = m_tokenTypes.find(name);
    if (found == m_tokenTypes.end()) {
        APPLOG_RETURN_CODE_MSG('E', "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED, "Invalid sdi token - %s",
                               name.c_str());
        return SDITokenType_None;
    }
    return found->second;
}

std::string UserPreferences::convertSDITokenType(SDITokenType type) const
{
    // Searches the map by value. The three names have three different types, so at most one entry
    // matches and the iteration order does not matter.
    for (const auto& entry : m_tokenTypes) {
        if (entry.second == type) {
            return entry.first;
        }
    }
    APPLOG_RETURN_CODE_MSG('E', "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED, "%s",
                           ("Invalid sdi type - " + std::to_string(static_cast<int>(type))).c_str());
    // A value outside the enum, such as 7, is logged and stored as "none", so setSDITokenType
    // never puts an unknown name into the file.
    return NoSDIToken;
}
