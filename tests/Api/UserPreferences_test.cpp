/*
 * Runs UserPreferences against real files under a temporary root: it writes or plants a preference
 * file, builds an object that loads it in its constructor, then compares getters, file text, file
 * mode and log with what is expected. Values pass from the setters into memory, and reach the file
 * only through storeAutomaticPreferences or storeControllablePreferences, both steered by the
 * hasUpdates flag. Most checks therefore build a second object on the same file, so that what it
 * returns can only have come from disk. The fixture redirects the process-wide storage root before
 * any path is asked for and resets it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "Api/UserPreferences.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"
#include "support/XmlLint.h"

namespace {

// One slot for each caching option, with at most the chosen one set. The options are indexes into
// the vector, so RestrictPrefCaching_Thumbprints sets that slot alone, and the default leaves the
// whole vector false, which means no restriction.
std::vector<bool> Flags(RestrictPrefCachingOption option = RestrictPrefCaching_False)
{
    std::vector<bool> flags(RestrictPrefCaching_Count, false);
    if (option != RestrictPrefCaching_False) {
        flags[option] = true;
    }
    return flags;
}

// A home directory and install root of our own under a temporary directory.
class UserPreferencesTest : public ::testing::Test {
protected:
    // The order matters: the root prefix has to be in place before the storage singleton is
    // created, and both before the preference directory is asked for, because the directory is
    // derived from them.
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        CStoragePath::CreateSingletonInstance(m_storage, "");
        m_home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        // A prefix test: the home must begin with the temporary root. If it does not, the fatal
        // assertion ends SetUp before the mkdir, and gtest skips the test body, so nothing is
        // written to the real home directory.
        ASSERT_EQ(m_home.compare(0, m_root.path().size(), m_root.path()), 0);
        ASSERT_EQ(std::system(("mkdir -p '" + m_home + "'").c_str()), 0);
    }
    // Singleton and prefix outlive the fixture object, so both are undone here; otherwise the next
    // test would start with paths into this test's directory.
    void TearDown() override
    {
        m_storage->releaseInstance();
        CStoragePath::SetRootPrefix("");
    }
    // The directory already ends in a slash, so the file name is appended directly. A file that
    // does not exist reads as an empty string, which the tests use to show that nothing was
    // written.
    std::string UserFile() const { return ReadFileBytes(m_home + ".keystrand"); }
    // ASSERT_TRUE needs a function returning void; a failure leaves this helper and not the test
    // that called it.
    void WriteUserFile(const std::string& text) { ASSERT_TRUE(WriteFileBytes(m_home + ".keystrand", text)); }

    // Gives a value to all twelve automatic preferences, in the order in which the file lists
    // them. Three are chosen to be hard to write: one with a line break, one with markup and a
    // non-ASCII letter, and one holding "]]>", which would end a CDATA section early. Nothing
    // reaches the file until the caller stores.
    static void SetAll(UserPreferences& prefs)
    {
        prefs.setDefaultUser("line1\nline2");
        prefs.setDefaultSecondUser("Jürgen & <Co>");
        prefs.setClientCertThumbprint("AA11");
        prefs.setMultiClientCertThumbprints({"T1", "T2"});
        prefs.setServerCertThumbprint("BB22");
        prefs.setDefaultHostName("vpn.example.test");
        prefs.setDefaultHostAddress("192.0.2.7");
        prefs.setDefaultGroup("g]]>x");
        prefs.setProxyHost("proxy");
        prefs.setProxyPort("8080");
        prefs.setSDITokenType(SDITokenType_Software);
        prefs.setAHSCacheXML(
            "<SelectionEntry a=\"1\"></SelectionEntry>\n<SelectionEntry a=\"2\"></SelectionEntry>");
    }

    // gtest builds a new fixture object for each test, so each one starts with a root of its own
    // and no preference file.
    ScopedTempDir m_root;
    // Filled in by CreateSingletonInstance in SetUp and given back in TearDown.
    CStoragePath* m_storage = nullptr;
    // The user's preference directory with its trailing slash.
    std::string m_home;
};

TEST_F(UserPreferencesTest, MissingFileGivesDefaults)
{
    UserPreferences prefs(PreferenceScope_User, Flags(), "");
    EXPECT_EQ(prefs.getDirectory(), m_home);
    EXPECT_EQ(prefs.getDefaultUser(), "");
    EXPECT_EQ(prefs.getSDITokenType(), SDITokenType_None);
    EXPECT_FALSE(prefs.hasMultiClientCertThumbprints());
    EXPECT_EQ(prefs.getCurrentControllablePreferences().countPreferences(), 0u);
    EXPECT_FALSE(prefs.hasUpdates());
    EXPECT_EQ(prefs.storeAutomaticPreferences(), 0);
    EXPECT_EQ(UserFile(), "");  // nothing pending, nothing written

    // The machine-wide scope has a different directory and file name. Comparing the two joined
    // also checks that the directory brings its own slash.
    UserPreferences global(PreferenceScope_Global, Flags(), "");
    EXPECT_EQ(global.getDirectory() + global.getFileName(),
              CStoragePath::GetInstallRoot() + "/.keystrand_global");
}

// The exact layout, judged by xmllint, and every value back unchanged
// (line breaks, markup characters, "]]>" and non-ASCII included).
TEST_F(UserPreferencesTest, WrittenFileRoundTripsEveryValue)
{
    {
        // The writing object lives only in this block, so the one that reads back below shares no
        // memory with it.
        UserPreferences prefs(PreferenceScope_User, Flags(), "");
        SetAll(prefs);
        ASSERT_EQ(prefs.storeAutomaticPreferences(), 0);
    }
    const std::string file = UserFile();
    ASSERT_TRUE(judge::XmlWellFormed(file)) << file;
    // Plain values are written as text, values with markup as CDATA. For "g]]>x" the writer ends
    // the first section after "g]]" and opens a second for ">x", so that the three characters
    // never stand together inside one section.
    EXPECT_EQ(
        file,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n<DefaultUser>line1\nline2"
        "</DefaultUser>\n<DefaultSecondUser><![CDATA[Jürgen & <Co>]]></DefaultSecondUser>\n"
        "<ClientCertificateThumbprint>AA11</ClientCertificateThumbprint>\n"
        "<MultipleClientCertificateThumbprints>\n<Thumbprint>T1</Thumbprint>\n<Thumbprint>T2</Thumbprint>"
        "</MultipleClientCertificateThumbprints>\n<ServerCertificateThumbprint>BB22"
        "</ServerCertificateThumbprint>\n<DefaultHostName>vpn.example.test</DefaultHostName>\n"
        "<DefaultHostAddress>192.0.2.7</DefaultHostAddress>\n<DefaultGroup><![CDATA[g]]]]><![CDATA[>x]]>"
        "</DefaultGroup>\n<ProxyHost>proxy</ProxyHost>\n<ProxyPort>8080</ProxyPort>\n"
        "<SDITokenType>software</SDITokenType>\n<HeadendSelectionCache><![CDATA[<SelectionEntry a=\"1\">"
        "</SelectionEntry>\n<SelectionEntry a=\"2\"></SelectionEntry>]]></HeadendSelectionCache>\n"
        "<ControllablePreferences>"
        "</ControllablePreferences>\n</KeystrandPreferences>\n");
    // A second parser has to agree: 13 children are the twelve values of SetAll plus
    // ControllablePreferences, and the two sections of DefaultGroup join to "g]]>x" again.
    EXPECT_EQ(judge::XmlXPathStrings(
                  file, {"/KeystrandPreferences/DefaultSecondUser", "count(/KeystrandPreferences/*)",
                         "/KeystrandPreferences/DefaultGroup"}),
              (std::vector<std::string>{"Jürgen & <Co>", "13", "g]]>x"}));

    // Loading fills the values but must not mark them as pending, or each start would rewrite the
    // file.
    UserPreferences back(PreferenceScope_User, Flags(), "");
    EXPECT_FALSE(back.hasUpdates());
    EXPECT_EQ(back.getDefaultUser(), "line1\nline2");
    EXPECT_EQ(back.getDefaultSecondUser(), "Jürgen & <Co>");
    EXPECT_EQ(back.getClientCertThumbprint(), "AA11");
    EXPECT_EQ(back.getMultiClientCertThumbprints(), (std::list<std::string>{"T1", "T2"}));
    EXPECT_EQ(back.getServerCertThumbprint(), "BB22");
    EXPECT_EQ(back.getDefaultHostName(), "vpn.example.test");
    EXPECT_EQ(back.getDefaultHostAddress(), "192.0.2.7");
    EXPECT_EQ(back.getDefaultGroup(), "g]]>x");
    EXPECT_EQ(back.getProxyHost(), "proxy");
    EXPECT_EQ(back.getProxyPort(), "8080");
    EXPECT_EQ(back.getSDITokenType(), SDITokenType_Software);
    EXPECT_EQ(back.getAHSCacheXML(),
              "<SelectionEntry a=\"1\"></SelectionEntry>\n<SelectionEntry a=\"2\"></SelectionEntry>");
}

// Stores the same twelve values under one restriction at a time and lists the elements that
// remain. Credentials drops the two user names, Thumbprints the three certificate entries, and the
// combined option both groups. ControllablePreferences stays even under All.
TEST_F(UserPreferencesTest, CachingRestrictionsKeepValuesOutOfTheFile)
{
    struct Case {
        RestrictPrefCachingOption flag;
        // Each name is followed by a space, the last one too, because the loop below builds its
        // list that way.
        const char* present;  // element names left in the file, in order
    };
    const std::vector<Case> cases = {
        {RestrictPrefCaching_Credentials,
         "ClientCertificateThumbprint MultipleClientCertificateThumbprints ServerCertificateThumbprint "
         "DefaultHostName DefaultHostAddress DefaultGroup ProxyHost ProxyPort SDITokenType HeadendSelectionCache "
         "ControllablePreferences "},
        {RestrictPrefCaching_Thumbprints,
         "DefaultUser DefaultSecondUser DefaultHostName DefaultHostAddress DefaultGroup ProxyHost ProxyPort "
         "SDITokenType HeadendSelectionCache ControllablePreferences "},
        {RestrictPrefCaching_CredentialsAndThumbprints,
         "DefaultHostName DefaultHostAddress DefaultGroup ProxyHost ProxyPort SDITokenType HeadendSelectionCache "
         "ControllablePreferences "},
        {RestrictPrefCaching_AutomaticServerSelection,
         "DefaultUser DefaultSecondUser ClientCertificateThumbprint MultipleClientCertificateThumbprints "
         "ServerCertificateThumbprint DefaultHostName DefaultHostAddress DefaultGroup ProxyHost ProxyPort "
         "SDITokenType ControllablePreferences "},
        {RestrictPrefCaching_All, "ControllablePreferences "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kRestrictPrefCachingTexts[c.flag]);
        ::unlink((m_home + ".keystrand").c_str());
        // Built only after the previous case's file is removed, since the constructor would load
        // it.
        UserPreferences prefs(PreferenceScope_User, Flags(c.flag), "");
        SetAll(prefs);
        ASSERT_EQ(prefs.storeAutomaticPreferences(), 0);
        const std::string file = UserFile();
        ASSERT_TRUE(judge::XmlWellFormed(file)) << file;
        std::vector<std::string> names;
        std::vector<std::string> expressions;
        // Asks for the name of the child at each of the 13 possible positions. A position past the
        // last child gives an empty string, which is skipped below: under Credentials 11 elements
        // remain, so positions 12 and 13 come back empty.
        for (int i = 1; i <= 13; ++i) {
            expressions.push_back("name(/KeystrandPreferences/*[" + std::to_string(i) + "])");
        }
        std::string present;
        for (const std::string& name : judge::XmlXPathStrings(file, expressions)) {
            if (!name.empty()) {
                present += name + " ";
            }
        }
        EXPECT_EQ(present, c.present);
        // Kept in memory, and setting the same value again still asks for a rewrite.
        EXPECT_EQ(prefs.getDefaultUser(), "line1\nline2");
        // Clears the flag that SetAll raised, so that the check below sees only the effect of the
        // next setter.
        prefs.hasUpdates(false);
        prefs.setAHSCacheXML(prefs.getAHSCacheXML());
        // An unchanged cache raises the flag only under the two options that keep the cache out of
        // the file; under the other three, setting the same value again is no change.
        EXPECT_EQ(prefs.hasUpdates(), c.flag == RestrictPrefCaching_All ||
                                          c.flag == RestrictPrefCaching_AutomaticServerSelection);
    }
}

// The cache is cut from the cache element's own text by its
// "SelectionEntry" markers, from the first entry's "<" to the ">" after the
// last marker: stored as a text section or as plain elements alike. Without
// a marker a load leaves the cache as it was; a marker anywhere else in the
// file (another value, a comment, a lookalike tag inside a text section)
// does not count.
TEST_F(UserPreferencesTest, HeadendCacheCutByItsMarkers)
{
    const char kEntry[] = "<SelectionEntry><DNS>n1</DNS></SelectionEntry>";
    // The checks after the loop pick the first and the last case by index, 0 and 4, so a new case
    // must not shift them.
    const struct {
        const char* what;
        std::string file;
        std::string cache;
    } cases[] = {
        {"text section",
         "<?xml version=\"1.0\"?>\n<KeystrandPreferences>\n<HeadendSelectionCache><![CDATA[" +
             std::string(kEntry) +
             "]]></HeadendSelectionCache>\n<DefaultHost>old.example.test</DefaultHost>\n"
             "</KeystrandPreferences>\n",
         kEntry},
        {"plain elements",
         "<KeystrandPreferences><HeadendSelectionCache>\n" + std::string(kEntry) + "\n" + kEntry +
             "\n</HeadendSelectionCache><DefaultHost>old.example.test</DefaultHost></KeystrandPreferences>",
         std::string(kEntry) + "\n" + kEntry},
        {"a marker in another value",
         "<KeystrandPreferences><HeadendSelectionCache>" + std::string(kEntry) +
             "</HeadendSelectionCache><DefaultHost>old.example.test</DefaultHost>"
             "<ProxyHost>SelectionEntry-proxy</ProxyHost></KeystrandPreferences>",
         kEntry},
        {"markers ahead of the cache",
         "<KeystrandPreferences><!-- <HeadendSelectionCache>SelectionEntry -->"
         "<DefaultUser><![CDATA[<HeadendSelectionCache><SelectionEntry>]]></DefaultUser>"
         "<HeadendSelectionCache a=\"x>SelectionEntry\"/><HeadendSelectionCache>" +
             std::string(kEntry) + "</HeadendSelectionCache><DefaultHost>old.example.test</DefaultHost>"
             "</KeystrandPreferences>",
         kEntry},
        {"no marker",
         "<KeystrandPreferences><DefaultHost>old.example.test</DefaultHost></KeystrandPreferences>", ""},
    };
    // In "plain elements" the element's text is a line break, an entry, a line break, an entry and
    // a line break. The cut starts at the first entry's "<" and ends at the ">" of the last
    // closing tag, so the outer line breaks go and the middle one stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteUserFile(c.file);
        UserPreferences prefs(PreferenceScope_User, Flags(), "");
        EXPECT_EQ(prefs.getAHSCacheXML(), c.cache);
        EXPECT_EQ(prefs.getDefaultHostName(), "old.example.test");  // older element name still read
    }

    // A load of a file without a marker leaves the cache as it was.
    WriteUserFile(cases[0].file);
    // One object has to live through both loads: it takes the entry from the first file, and the
    // reload then finds no marker. A new object would start with an empty cache and show nothing.
    UserPreferences prefs(PreferenceScope_User, Flags(), "");
    WriteUserFile(cases[4].file);
    prefs.loadPreferences();
    EXPECT_EQ(prefs.getAHSCacheXML(), kEntry);
}

// Each save writes the cache read at the last load, and that file reads
// back the same cache, so the cache never grows from save to save: also
// when other values hold markers, and when the writer has to split the
// cache's text section ("]]>") or escape its text (a carriage return).
TEST_F(UserPreferencesTest, HeadendCacheReadsBackAsSaved)
{
    const char kEntry[] = "<SelectionEntry><DNS>n1</DNS></SelectionEntry>";
    // Two entries side by side, a text that forces a split CDATA section, and a carriage return.
    // An XML parser turns a raw carriage return into a line feed, even inside CDATA, so that one
    // survives only as a character reference.
    for (const std::string& cache : {std::string(kEntry) + kEntry, std::string("<SelectionEntry>]]></SelectionEntry>"),
                                     std::string("<SelectionEntry>\r</SelectionEntry>")}) {
        SCOPED_TRACE(cache);
        ::unlink((m_home + ".keystrand").c_str());
        {
            UserPreferences prefs(PreferenceScope_User, Flags(), "");
            // These two values hold the marker too and are written ahead of the cache, so a cut
            // that searched the whole file would start in the wrong place.
            prefs.setDefaultUser("<SelectionEntry>");
            prefs.setProxyHost("SelectionEntry.example.test");
            prefs.setAHSCacheXML(cache);
            ASSERT_EQ(prefs.storeAutomaticPreferences(), 0);
        }
        std::string saved = UserFile();
        // Two further load and save rounds: a cache that gained text on each pass would already
        // differ from the saved file in the first.
        for (int save = 0; save < 2; ++save) {
            UserPreferences prefs(PreferenceScope_User, Flags(), "");
            EXPECT_EQ(prefs.getAHSCacheXML(), cache);
            EXPECT_EQ(prefs.getDefaultUser(), "<SelectionEntry>");
            // Nothing is pending right after a load, so the flag is raised by hand to make the
            // store write.
            prefs.hasUpdates(true);
            ASSERT_EQ(prefs.storeAutomaticPreferences(), 0);
            EXPECT_EQ(UserFile(), saved);
            saved = UserFile();
        }
    }
}

TEST_F(UserPreferencesTest, ControllablePreferencesKeepTheirTreeAndValues)
{
    // The input has things the reader must pass over: a Thumbprint outside its list, an attribute,
    // and a line break after the value "true".
    WriteUserFile(
        "<?xml version=\"1.0\"?>\n<KeystrandPreferences>\n<Thumbprint>stray</Thumbprint>\n"
        "<ControllablePreferences>\n<AutoReconnect a=\"1\">true\n"
        "<AutoReconnectBehavior>DisconnectOnSuspend</AutoReconnectBehavior></AutoReconnect>\n"
        "<AutoUpdate>false</AutoUpdate></ControllablePreferences></KeystrandPreferences>\n");
    UserPreferences prefs(PreferenceScope_User, Flags(), "");
    EXPECT_FALSE(prefs.hasUpdates());
    // Flattens the tree to one string, with each parent as name=value; and its children in
    // brackets behind it, so a single comparison covers names, values, nesting and order.
    std::string listed;
    for (Preference* preference : prefs.getCurrentControllablePreferences().getListPreferences()) {
        listed += PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId()) + "=" +
                  preference->getPreferenceValue() + ";";
        for (Preference* child : preference->getChildren()) {
            listed += "(" + PreferenceBase::getPreferenceNameFromId(child->getPreferenceId()) + "=" +
                      child->getPreferenceValue() + ")";
        }
    }
    EXPECT_EQ(listed, "AutoReconnect=true;(AutoReconnectBehavior=DisconnectOnSuspend)AutoUpdate=false;");

    // As after any load, the flag is down and has to be raised before the store will write.
    prefs.hasUpdates(true);
    ASSERT_TRUE(prefs.storeControllablePreferences());
    const std::string file = UserFile();
    ASSERT_TRUE(judge::XmlWellFormed(file)) << file;
    // The value comes back without its line break when read, yet the writer puts one between a
    // value and its children. The attribute is not kept.
    EXPECT_NE(file.find("<ControllablePreferences>\n<AutoReconnect>true\n<AutoReconnectBehavior>"
                        "DisconnectOnSuspend</AutoReconnectBehavior></AutoReconnect>\n<AutoUpdate>false"
                        "</AutoUpdate></ControllablePreferences>"),
              std::string::npos)
        << file;
    UserPreferences back(PreferenceScope_User, Flags(), "");
    // Three, because the count includes the nested AutoReconnectBehavior as well as the two at the
    // top.
    EXPECT_EQ(back.getCurrentControllablePreferences().countPreferences(), 3u);
}

// Follows one value through its two states: pending once set, committed once loaded or stored by
// storeAutomaticPreferences.
TEST_F(UserPreferencesTest, PendingFlagAndCommittedValues)
{
    {
        UserPreferences prefs(PreferenceScope_User, Flags(), "");
        prefs.setDefaultUser("alice");
        prefs.setDefaultGroup("g1");
        ASSERT_EQ(prefs.storeAutomaticPreferences(), 0);
    }
    UserPreferences prefs(PreferenceScope_User, Flags(), "");
    prefs.setDefaultGroup("x");
    EXPECT_TRUE(prefs.hasUpdates());
    // Goes back to the committed value, here "g1" from the loaded file, and lowers the flag.
    prefs.clearPendingPreferences();
    EXPECT_EQ(prefs.getDefaultGroup(), "g1");
    EXPECT_FALSE(prefs.hasUpdates());

    // Only the committed user name reaches the file through the controllable store.
    prefs.setDefaultUser("bob");
    ASSERT_TRUE(prefs.storeControllablePreferences());
    EXPECT_NE(UserFile().find("<DefaultUser>alice</DefaultUser>"), std::string::npos);
    // The flag stays set: every later store writes again.
    ::unlink((m_home + ".keystrand").c_str());
    // With the file gone, finding "bob" in it proves that this call wrote, and that the earlier
    // controllable store left the pending name in place.
    ASSERT_EQ(prefs.storeAutomaticPreferences(), 0);
    EXPECT_NE(UserFile().find("<DefaultUser>bob</DefaultUser>"), std::string::npos);
}

// A failed write reports its code and commits nothing.
TEST_F(UserPreferencesTest, FailedWriteCommitsNothing)
{
    UserPreferences prefs(PreferenceScope_User, Flags(), "");
    prefs.setDefaultUser("alice");
    ASSERT_EQ(prefs.storeAutomaticPreferences(), 0);
    prefs.setDefaultUser("bob");
    // A directory in the file's place: the new file cannot be renamed over it.
    const std::string file = m_home + ".keystrand";
    ASSERT_EQ(::unlink(file.c_str()), 0);
    // A directory blocks the rename even for root, which a read-only mode would not.
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    // Makes the directory non-empty, so that it cannot be removed with a plain rmdir either.
    ASSERT_TRUE(WriteFileBytes(file + "/keep", "x"));
    {
        ScopedLogCapture capture;
        EXPECT_NE(prefs.storeAutomaticPreferences(), 0);
        EXPECT_FALSE(prefs.storeControllablePreferences());
    }
    // Had either failed store committed its values, this would give "bob" instead of "alice".
    prefs.clearPendingPreferences();
    EXPECT_EQ(prefs.getDefaultUser(), "alice");
}

// A value XML cannot carry is left out with a warning that names the
// preference but not the value; the rest of the file is written, and later
// saves keep working.
TEST_F(UserPreferencesTest, UnwritableValueIsLeftOutAndTheRestSaved)
{
    // Each value breaks a different rule. The first two hold control characters XML does not
    // allow, in the third \xc3 must be followed by a continuation byte and "(" is none, and the
    // fourth is valid UTF-8 for a code point XML excludes.
    struct Case {
        const char* what;
        std::string bad;
    } cases[] = {
        {"control character", std::string("al\x01ice", 6)},
        {"terminal escape", "\x1b[2Jalice"},
        {"broken UTF-8", "al\xc3("},
        {"non-character", "\xef\xbf\xbe"},
    };
    for (const Case& c : cases) {
        ::unlink((m_home + ".keystrand").c_str());
        UserPreferences prefs(PreferenceScope_User, Flags(), "");
        // The bad value goes into a user name, a single thumbprint and one item of a list, with a
        // good host name beside them to show that the rest is still written.
        prefs.setDefaultUser(c.bad);
        prefs.setServerCertThumbprint(c.bad);
        prefs.setMultiClientCertThumbprints({"T1", c.bad});
        prefs.setDefaultHostName("vpn.example.test");
        // Starts after the setters, so the warnings found below come from the store.
        ScopedLogCapture capture;
        ASSERT_EQ(prefs.storeAutomaticPreferences(), 0) << c.what;
        EXPECT_TRUE(capture.logger().Contains("The value of DefaultUser cannot be written as XML")) << c.what;
        EXPECT_TRUE(capture.logger().Contains("The value of ServerCertificateThumbprint cannot")) << c.what;
        EXPECT_FALSE(capture.logger().Contains(c.bad)) << c.what;

        const std::string file = UserFile();
        ASSERT_TRUE(judge::XmlWellFormed(file)) << c.what << ": " << file;
        // A bad list item loses its text but not its element: there are still two Thumbprint
        // elements, "T1" and one of length 0. DefaultUser gives an empty string.
        EXPECT_EQ(judge::XmlXPathStrings(file, {"/KeystrandPreferences/DefaultUser",
                                                "/KeystrandPreferences/DefaultHostName",
                                                "count(//Thumbprint)", "//Thumbprint[1]",
                                                "string-length(//Thumbprint[2])"}),
                  (std::vector<std::string>{"", "vpn.example.test", "2", "T1", "0"}))
            << c.what;

        // The object still holds the bad values here, so this shows that they do not block a later
        // save.
        prefs.setDefaultGroup("Staff");
        ASSERT_EQ(prefs.storeAutomaticPreferences(), 0) << c.what;
        EXPECT_NE(UserFile().find("<DefaultGroup>Staff</DefaultGroup>"), std::string::npos) << c.what;
    }
}

// The user's file (user names, thumbprints) is created private; a rewrite
// keeps whatever mode a file has; the machine's file is created readable as
// before. coreutils' stat judges.
TEST_F(UserPreferencesTest, FilesKeepTheirModeAndTheUsersFileStartsPrivate)
{
    struct Case {
        const char* what;
        PreferenceScope scope;
        mode_t existingMode;  // 0: no file yet
        // As stat prints it with %a: octal, without a leading zero.
        const char* expected;
    } cases[] = {
        {"new user file", PreferenceScope_User, 0, "600"},
        {"private user file", PreferenceScope_User, 0600, "600"},
        {"user file the user opened up", PreferenceScope_User, 0640, "640"},
        {"new machine file", PreferenceScope_Global, 0, "644"},
        {"private machine file", PreferenceScope_Global, 0600, "600"},
    };
    // Fixes the mask so that the modes do not depend on who runs the tests. 022 removes only write
    // permission for group and others, so the missing read permission in 600 must come from the
    // store itself. The mask belongs to the whole process, hence the saved value.
    const mode_t previous = umask(022);
    for (const Case& c : cases) {
        // Only used to learn the path for this scope; the object under test is built later, once
        // the file has been prepared.
        UserPreferences probe(c.scope, Flags(), "");
        const std::string path = probe.getDirectory() + probe.getFileName();
        ::unlink(path.c_str());
        if (c.existingMode != 0) {
            // SetUp makes only the user's directory, so the machine's may not be there yet.
            ASSERT_EQ(std::system(("mkdir -p '" + probe.getDirectory() + "'").c_str()), 0);
            ASSERT_TRUE(WriteFileBytes(path, "<KeystrandPreferences/>")) << c.what;
            // Unlike the mode given when a file is created, chmod is not filtered by the mask, so
            // 0640 is set exactly.
            ASSERT_EQ(::chmod(path.c_str(), c.existingMode), 0) << c.what;
        }
        UserPreferences prefs(c.scope, Flags(), "");
        prefs.setDefaultUser("alice");
        ASSERT_EQ(prefs.storeAutomaticPreferences(), 0) << c.what;
        // Shows that the file was really rewritten; an untouched file would keep its mode too and
        // pass the next check for the wrong reason.
        EXPECT_NE(ReadFileBytes(path).find("alice"), std::string::npos) << c.what;
        EXPECT_EQ(judge::Run({"stat", "-c", "%a", path}, "").out, std::string(c.expected) + "\n") << c.what;
    }
    umask(previous);
}

// A user the password database does not know gets defaults and an error,
// and nothing is written anywhere, least of all the current directory.
TEST_F(UserPreferencesTest, UnknownUserNeverUsesTheCurrentDirectory)
{
    // With an empty directory, the bare name ".keystrand" would mean a file in the current
    // directory. The test therefore moves into a directory of its own and plants such a file
    // there, to catch both a read and a write.
    ScopedTempDir cwd;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(cwd.file(".keystrand"),
                               "<KeystrandPreferences><DefaultUser>planted</DefaultUser>"
                               "</KeystrandPreferences>"));
    {
        ScopedLogCapture capture;
        // The third argument names the user whose home is looked up; the other tests pass an empty
        // one.
        UserPreferences prefs(PreferenceScope_User, Flags(), "no-such-user-q25");
        EXPECT_EQ(prefs.getDirectory(), "");
        EXPECT_TRUE(capture.logger().Contains("No home directory for user"));
        EXPECT_EQ(prefs.getDefaultUser(), "");
        prefs.setDefaultUser("alice");
        // Both stores must fail even though a value is pending, since there is no directory to
        // write to.
        EXPECT_NE(prefs.storeAutomaticPreferences(), 0);
        EXPECT_FALSE(prefs.storeControllablePreferences());
    }
    // Checked after the failed stores: the planted file must be unchanged, byte for byte.
    EXPECT_EQ(ReadFileBytes(cwd.file(".keystrand")),
              "<KeystrandPreferences><DefaultUser>planted</DefaultUser></KeystrandPreferences>");
    ASSERT_EQ(chdir(saved), 0);
}

// A plain TEST without the fixture, because it stores nothing and needs no home directory.
TEST(UserPreferencesTokenTypes, Conversions)
{
    // 7 is neither of the two scopes used above; the conversions must work without a valid one.
    UserPreferences prefs(static_cast<PreferenceScope>(7), Flags(), "");
    EXPECT_EQ(prefs.convertSDITokenType("hardware"), SDITokenType_Hardware);
    EXPECT_EQ(prefs.convertSDITokenType(""), SDITokenType_None);
    ScopedLogCapture capture;
    // Unknown text falls back to none, and so does a number outside the enumeration in the other
    // direction, where the log also names the number.
    EXPECT_EQ(prefs.convertSDITokenType("bogus"), SDITokenType_None);
    EXPECT_EQ(prefs.convertSDITokenType(static_cast<SDITokenType>(5)), "none");
    EXPECT_TRUE(capture.logger().Contains("Invalid sdi type - 5"));
    // An id the setter does not accept is reported through the return code and not silently
    // ignored.
    EXPECT_EQ(prefs.setAutomaticPreferenceValue(static_cast<AutoPreferenceId>(1), "x"),
              GLOBAL_ERROR_UNEXPECTED);
}

}  // namespace
