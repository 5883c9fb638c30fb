#pragma once
// Translation of user-visible texts. The English text is the message id and
// the fall-back: a lookup gives the translation into the current locale from
// the compiled catalogue of the current catalogue name (read by the reader
// in gettext/), and the id itself whenever there is none. Files are found as
// "<install root>/l10n/<locale>/LC_MESSAGES/<catalogue>.mo", with a second
// try on the language part of the locale.
//
// All state is static. sm_bigGettextLock (recursive) serialises every lookup
// of every thread and also guards the catalogue reader, which has no lock.
// The first lookup sets the process's C locale (LC_ALL) from the environment.

#include <string>
#include <vector>

#include "Common/Utility/ManualLock.h"

class MsgWithArg;

class MsgCatalog {
public:
    MsgCatalog() = default;
    virtual ~MsgCatalog() = default;

    static void initMsgCatalog();
    static void initMsgCatalog(const std::string& locale, const std::string& catalog);
    // locale is filled from the system when empty and has no further effect:
    // the current locale comes from the system unless set manually.
    static void init(const std::string& catalog, std::string locale);
    // Binds catalog as the current text domain; false only when its mapped
    // file names a charset other than UTF-8.
    static bool setCatalog(const std::string& catalog);

    static void getMessage(const char* msgid, std::string& out);
    static void getMessage(const char* msgid, const std::string& catalog, std::string& out);
    static void getMessage(const char* singular, const char* plural, unsigned int n, std::string& out);
    // The final text of message: translated, its arguments substituted by
    // position, numeric character references decoded.
    static void getMessage(MsgWithArg& message, std::string& out, bool translate);

    static void translateHtmlEntities(std::string& text);
    // printf into a 2048-byte buffer (at most 2047 characters survive).
    static std::string msgFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static void setLocalizationPath(const std::string& path);
    static void setCurrentLocale(const std::string& locale);
    static void* getLocalizationDataPtr();
    static void setLocalizationDataPtr(void* data);
    static int getLocalizationDataLength();
    static void setLocalizationDataLength(int length);
    static void initCatalog();
    static void unmap();
    static void getLocalizationPath(std::string& out);
    static void getLangCode(std::string& code);
    static long GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                              std::string langCode);

    // True when translation uses the same printf conversions as id: the same
    // argument positions, each with the same kind of conversion. A translated
    // text may be used as a format, so one that does not keep its id's
    // conversions is never handed out; the id is given instead.
    static bool conversionsMatch(const char* id, const char* translation);

    // Test seam: the state of a process that has looked nothing up yet: no
    // catalogue bound or mapped, no locale, the default names and paths,
    // and the C locale that the first lookup replaces.
    static void ResetForTesting();

    static std::string sm_localeDir;
    static std::string sm_defaultCatalog;
    static std::string sm_currentCatalog;
    static std::string sm_currentLocale;
    static std::string sm_localizationPath;
    static bool sm_bInitialized;
    static bool sm_bLocaleSetManually;
    static void* sm_pLocalizationData;
    static int sm_localizationDataLength;
    static CManualLock sm_bigGettextLock;
};

// True when a is shorter than b.
bool sortLangCodeByLength(const std::string& a, const std::string& b);

// getMessage(msgid, out) as a value.
std::string Translated(const char* msgid);
