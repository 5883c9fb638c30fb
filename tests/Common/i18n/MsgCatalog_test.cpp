/*
 * Follows a message from its English id to the text shown: choice of catalogue by locale, fallback
 * to the id, refusal of translations whose conversions differ, substitution of arguments and
 * decoding of numeric character references. Tests that translate write a catalogue into the
 * fixture's temporary root before their first lookup, since that lookup maps the file and a later
 * change shows only after Rebind() or unmap(). The tests without the fixture call static functions
 * of MsgCatalog, or format a MsgWithArg with translation off, and so need no catalogue file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "CatalogFixture.h"
#include "support/CapturingLogger.h"

namespace {
// Two ids with the same two arguments, one with numbered and one with plain conversions, so both
// ways of assigning positions meet a translation that swaps the order.
const char kBackup[] = "Failed contacting %1$s.  Trying backup %2$s";
const char kPlainPair[] = "Failed to contact %s.  Attempting to contact %s";

std::string Translate(const char* id)
{
    std::string out;
    MsgCatalog::getMessage(id, out);
    return out;
}

// Arguments take their positions from the order in which they are added, the first being %1$s.
// With translate set to false the message itself serves as the format, which lets the argument
// tests run without a catalogue.
std::string Final(const char* message, const std::vector<std::string>& arguments, bool translate = true)
{
    MsgWithArg m(message);
    for (const auto& a : arguments) {
        m.addArgument(a);
    }
    std::string out;
    MsgCatalog::getMessage(m, out, translate);
    return out;
}
}  // namespace

class MsgCatalogTest : public CatalogFixture {};

TEST_F(MsgCatalogTest, TranslatesForACountryLocaleFromTheLanguageCatalogue)
{
    WriteCatalogue("de", {{"Connect", "Verbinden", "", {}},
                          {kBackup, "Sicherung %2$s statt %1$s", "", {}},
                          {kPlainPair, "Versuche %2$s nach %1$s", "", {}}});
    // The fixture sets LC_ALL to de_CH.UTF-8; the stored form drops the charset, lowers the case
    // and joins with a hyphen. No de-ch catalogue exists here, so the lookups below succeed
    // through the language part "de".
    ASSERT_EQ(MsgCatalog::sm_currentLocale, "de-ch");
    EXPECT_EQ(Translate("Connect"), "Verbinden");
    EXPECT_EQ(UITranslator().translate(UITranslator::Connect), "Verbinden");
    // Reordered positions, from the id's numbered and from its plain conversions.
    EXPECT_EQ(Final(kBackup, {"A", "B"}), "Sicherung B statt A");
    // The id's first plain %s counts as position 1 and its second as position 2, so %2$s in the
    // translation yields B and %1$s yields A.
    EXPECT_EQ(Final(kPlainPair, {"A", "B"}), "Versuche B nach A");
    EXPECT_EQ(Translate("Not translated"), "Not translated");
}

TEST_F(MsgCatalogTest, CLocaleAndDamagedCataloguesGiveEnglish)
{
    WriteCatalogue("de", {{"Connect", "Verbinden", "", {}}});
    EXPECT_EQ(Translate("Connect"), "Verbinden");
    // The German file is already mapped by the lookup above, and still C, POSIX and the empty
    // locale give English at once. A change to another language behaves differently: it waits for
    // unmap().
    MsgCatalog::setCurrentLocale("C");
    EXPECT_EQ(Translate("Connect"), "Connect");
    MsgCatalog::setCurrentLocale("POSIX");
    EXPECT_EQ(Translate("Connect"), "Connect");
    MsgCatalog::setCurrentLocale("");
    EXPECT_EQ(Translate("Connect"), "Connect");

    // A damaged header: revision 1.
    MsgCatalog::setCurrentLocale("de-ch");
    std::string bytes = ReadFileBytes(MoPath("de"));
    // The revision is the header word at offset 4, right after the magic number. A nonzero byte
    // there makes the word nonzero in either byte order.
    bytes[4] = 1;
    ASSERT_TRUE(WriteFileBytes(MoPath("de"), bytes));
    // Without a new binding the lookup could still be answered from what was read before the
    // damage, and the header check would not be exercised.
    Rebind();
    EXPECT_EQ(Translate("Connect"), "Connect");
}

struct FormatCase {
    const char* translation;
    bool kept;  // whether the translation is handed out
};

class TranslatedFormats : public CatalogFixture, public ::testing::WithParamInterface<FormatCase> {};

// The texts come from a catalogue file but end up as printf formats, so a translation that
// disagrees with its id is dropped and the id is returned in its place.
TEST_P(TranslatedFormats, ATranslationMustKeepTheConversionsOfItsId)
{
    const char* id = "Connected (%s)";
    WriteCatalogue("de", {{id, GetParam().translation, "", {}}});
    std::string format = UITranslator().translate(id);
    EXPECT_EQ(format, GetParam().kept ? GetParam().translation : id);
    // Used as a format, as the state text does: never more than one string read.
    char text[256];
    // For a refused translation the format is the id, which prints "Connected (SSL)"; the argument
    // therefore appears in the output for kept and refused cases alike.
    snprintf(text, sizeof(text), format.c_str(), "SSL");
    EXPECT_NE(std::string(text).find("SSL"), std::string::npos);
}

// Refused are a wrong type (%d), a second argument the caller does not pass, %n, which writes
// through a pointer, a position the id lacks (%2$s), a dropped conversion, and a lone % at the
// end. An escaped %% reads no argument and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranslatedFormats,
    ::testing::Values(FormatCase{"Verbunden (%s)", true}, FormatCase{"Verbunden (%1$s)", true},
                      FormatCase{"Verbunden (%d)", false}, FormatCase{"Verbunden (%s, %s)", false},
                      FormatCase{"Verbunden (%n%s)", false}, FormatCase{"Verbunden (%2$s)", false},
                      FormatCase{"Verbunden", false}, FormatCase{"Verbunden (%s) 100%", false},
                      FormatCase{"Verbunden (%s) 100%%", true}));

// setCatalog() can judge the charset only from a header that is already mapped, which is why each
// half looks a text up first and then binds again.
TEST_F(MsgCatalogTest, CharsetCheckTakesUtf8InAnyCase)
{
    ScopedLogCapture capture;
    WriteCatalogue("de", {{"Connect", "Verbinden", "", {}}}, "UTF-8");
    EXPECT_EQ(Translate("Connect"), "Verbinden");  // maps the file
    MsgCatalog::initCatalog();
    EXPECT_TRUE(MsgCatalog::setCatalog(MsgCatalog::sm_defaultCatalog));
    EXPECT_TRUE(capture.logger().Contains("The character set is utf-8."));

    WriteCatalogue("de", {{"Connect", "Verbinden", "", {}}}, "ISO-8859-1");
    Rebind();
    EXPECT_EQ(Translate("Connect"), "Verbinden");
    MsgCatalog::initCatalog();
    // A false result reports the charset but does not undo the binding, so callers must not read
    // it as "no catalogue in use".
    EXPECT_FALSE(MsgCatalog::setCatalog(MsgCatalog::sm_defaultCatalog));
    EXPECT_TRUE(capture.logger().Contains("The specified character set <ISO-8859-1> is unsupported."));
    EXPECT_EQ(Translate("Connect"), "Verbinden");  // the binding stays in force
}

TEST_F(MsgCatalogTest, ANewLocaleTakesEffectAfterUnmap)
{
    WriteCatalogue("de", {{"Connect", "Verbinden", "", {}}});
    WriteCatalogue("fr", {{"Connect", "Connecter", "", {}}});
    EXPECT_EQ(Translate("Connect"), "Verbinden");
    MsgCatalog::setCurrentLocale("fr");
    // The French file exists, yet setting the locale alone does not switch the answer. Code that
    // changes the language has to call unmap() as well.
    EXPECT_EQ(Translate("Connect"), "Verbinden");
    MsgCatalog::unmap();
    EXPECT_EQ(Translate("Connect"), "Connecter");
}

// Count 1 finds the entry by its singular and gives the first form. Count 3 looks up "%d files" as
// an id of its own, which the catalogue does not have, so the text comes back untranslated and "%d
// Dateien" is not used.
TEST_F(MsgCatalogTest, PluralLookupAndNullIds)
{
    WriteCatalogue("de", {{"One file", "", "%d files", {"Eine Datei", "%d Dateien"}}});
    std::string out = "stale";
    MsgCatalog::getMessage("One file", "%d files", 1, out);
    EXPECT_EQ(out, "Eine Datei");
    MsgCatalog::getMessage("One file", "%d files", 3, out);
    EXPECT_EQ(out, "%d files");

    ScopedLogCapture capture;
    out = "stale";
    // The output starts as "stale" to prove that it is overwritten, not left alone, when there is
    // nothing to look up. A null id logs exactly one error.
    MsgCatalog::getMessage(nullptr, out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(capture.logger().Records().size(), 1u);
    EXPECT_TRUE(capture.logger().Contains("Error getting the translated message. NULL pointer."));
    out = "stale";
    // In a catalogue the empty id belongs to the header entry; an empty message must give empty
    // text and not that header.
    MsgCatalog::getMessage("", out);
    EXPECT_EQ(out, "");
    MsgCatalog::getMessage("x", nullptr, 2, out);
    EXPECT_EQ(out, "");
}

TEST_F(MsgCatalogTest, WithoutTheStoragePathNothingIsTranslated)
{
    WriteCatalogue("de", {{"Connect", "Verbinden", "", {}}});
    m_storage->releaseInstance();
    // TearDown releases m_storage unless it is null, so clearing it prevents a second release.
    m_storage = nullptr;
    ScopedLogCapture capture;
    // A catalogue never bound before gets no directory, so no file.
    std::string out;
    // The default catalogue was bound in SetUp while the storage path still existed, so a new name
    // is needed to force the directory lookup that fails. The two numbers in the log are the same
    // 32 bits, once signed and once in hexadecimal.
    MsgCatalog::getMessage("Connect", std::string("NeverBound"), out);
    EXPECT_TRUE(capture.logger().Contains("Return Code: -23199734 (0xFE9E000A)"));
    EXPECT_EQ(out, "Connect");
}

struct SignatureCase {
    const char* id;
    const char* translation;
    bool match;
};

class ConversionSignatures : public ::testing::TestWithParam<SignatureCase> {};

// A translation is only handed out as a format when each argument it reads
// is read by its id too, at the same position and as the same type.
TEST_P(ConversionSignatures, SamePositionsAndKinds)
{
    EXPECT_EQ(MsgCatalog::conversionsMatch(GetParam().id, GetParam().translation), GetParam().match)
        << GetParam().id << " / " << GetParam().translation;
}

// Types are compared by position, so "%2$d von %1$s" fits "%s of %d" while a plain swap does not.
// Length modifiers and signedness count; flags and literal widths do not. A star reads an argument
// of its own: "%*d" takes its width from position 1 and its value from 2, just as "%2$*1$d" does,
// and a width does not match an ordinary %d. Also refused are position 0, one position read as two
// types, unfinished or unknown conversions, and a null id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionSignatures,
    ::testing::Values(SignatureCase{"%s of %d", "%2$d von %1$s", true},
                      SignatureCase{"%s of %d", "%d von %s", false}, SignatureCase{"%d", "%i", true},
                      SignatureCase{"%u", "%x", true}, SignatureCase{"%d", "%u", false},
                      SignatureCase{"%ld", "%d", false}, SignatureCase{"%-08.3f", "%g", true},
                      SignatureCase{"%*d", "%2$d %1$d", false}, SignatureCase{"%*d", "%*i", true},
                      SignatureCase{"%.*s", "%1$.*2$s", false}, SignatureCase{"%2$*1$d", "%*d", true},
                      SignatureCase{"%c", "%C", false}, SignatureCase{"%s %m", "%s", true},
                      SignatureCase{"%s", "%1$s %1$d", false}, SignatureCase{"%s", "%0$s", false},
                      SignatureCase{"%s", "%*0$s", false}, SignatureCase{"%s", "%s %", false},
                      SignatureCase{"%s", "%s %k", false}, SignatureCase{"100%% %s", "%s 100%%", true},
                      SignatureCase{"%p", "%p", true}, SignatureCase{nullptr, "x", false}));

struct ArgCase {
    const char* message;
    std::vector<std::string> arguments;
    const char* expected;
};

class MessageArguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(MessageArguments, SubstitutedByPosition)
{
    EXPECT_EQ(Final(GetParam().message, GetParam().arguments, false), GetParam().expected);
}

// One more than the ten positions that are substituted, so the cases show a10 still in use and a11
// dropped.
const std::vector<std::string> kEleven = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11"};

// Arguments are texts, so %d prints "5" as given and %5d pads "7" to five characters. One letter
// ends a conversion: in "%ld" the l takes the argument and the d stays as text, giving "Ad". With
// no arguments at all the message is left as it is, while a position missing from a list that is
// not empty becomes empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageArguments,
    ::testing::Values(ArgCase{"Contacting %1$s.", {"A"}, "Contacting A."},
                      ArgCase{kBackup, {"A", "B"}, "Failed contacting A.  Trying backup B"},
                      ArgCase{kPlainPair, {"A", "B"}, "Failed to contact A.  Attempting to contact B"},
                      ArgCase{"%d", {"5"}, "5"}, ArgCase{"%5d", {"7"}, "    7"},
                      ArgCase{"Value %s", {}, "Value %s"}, ArgCase{"only %s", {"A", "B"}, "only A"},
                      ArgCase{"%ld", {"A"}, "Ad"}, ArgCase{"100%", {"A"}, "100%"},
                      // Positions never passed, or beyond the tenth, give the empty text.
                      ArgCase{"%3$s and %1$s", {"A"}, " and A"}, ArgCase{"%11$s|%10$s", kEleven, "|a10"},
                      ArgCase{"%s%s%s%s%s%s%s%s%s%s%s", kEleven, "a1a2a3a4a5a6a7a8a9a10"},
                      ArgCase{"[%99999999999$s]", {"A"}, "[]"}, ArgCase{"[%0$s]", {"A"}, "[]"},
                      // References are decoded after substitution, also in arguments.
                      ArgCase{"&#65;%s", {"&#66;"}, "AB"}));

struct EntityCase {
    const char* text;
    const char* expected;
};

class HtmlEntities : public ::testing::TestWithParam<EntityCase> {};

TEST_P(HtmlEntities, NumericReferencesOnly)
{
    std::string text = GetParam().text;
    MsgCatalog::translateHtmlEntities(text);
    EXPECT_EQ(text, GetParam().expected);
}

// One malformed reference leaves the whole text undecoded, even the valid one before it. A value
// is cut to its low byte: 321 is 256 + 65 and gives A. Zero ends the text. A decoded character can
// begin a new reference: &#38; gives &, which joins "#65;" and decodes to A. Named references such
// as &amp; stay.
INSTANTIATE_TEST_SUITE_P(Cases, HtmlEntities,
                         ::testing::Values(EntityCase{"a&#65;b", "aAb"}, EntityCase{"&#x41;&#X42;", "AB"},
                                           EntityCase{"&#65; &#abc;", "&#65; &#abc;"},
                                           EntityCase{"x&#0;y", "x"}, EntityCase{"&#321;", "A"},
                                           EntityCase{"&#38;#65;", "A"},
                                           EntityCase{"&amp; plain", "&amp; plain"},
                                           EntityCase{"&#65", "&#65"}));

struct LangCase {
    const char* langCode;
    long rc;
    const char* expected;
};

class SupportedLanguages : public ::testing::TestWithParam<LangCase> {};

TEST_P(SupportedLanguages, BestMatch)
{
    // The marker text tells an output that was cleared from one that was never written.
    std::string out = "untouched";
    long rc =
        MsgCatalog::GetLangCodeFromSupportedLangs({"en", "de", "zh-cn", "zh-tw"}, out, GetParam().langCode);
    EXPECT_EQ(rc, GetParam().rc);
    EXPECT_EQ(out, GetParam().expected);
}

// Chinese is matched by region, so Hong Kong gets zh-tw and Singapore zh-cn, with or without a
// script part; other languages fall back to their bare code. No match is not an error: the result
// is 0 with empty output. A bare "de" is refused although the list holds it. Where long has 64
// bits that error code is positive, so a test for a negative result would miss it.
INSTANTIATE_TEST_SUITE_P(Cases, SupportedLanguages,
                         ::testing::Values(LangCase{"zh-hk", 0, "zh-tw"}, LangCase{"zh-sg", 0, "zh-cn"},
                                           LangCase{"zh-Hant-HK", 0, "zh-tw"}, LangCase{"de-at", 0, "de"},
                                           LangCase{"zh-tw", 0, "zh-tw"}, LangCase{"fr-fr", 0, ""},
                                           LangCase{"de", 0xFE000009L, ""}));

// With nothing to choose from the call reports success and does not even clear the output, unlike
// the no-match case above.
TEST(SupportedLanguagesEmpty, EmptyListLeavesTheOutputAlone)
{
    std::string out = "untouched";
    EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs({}, out, "de-de"), 0);
    EXPECT_EQ(out, "untouched");
}

TEST(MsgFormat, BoundedAndNullSafe)
{
    EXPECT_EQ(MsgCatalog::msgFormat(nullptr), "");
    EXPECT_EQ(MsgCatalog::msgFormat("%s-%d", "a", 3), "a-3");
    std::string big(5000, 'x');
    // The result is cut to 2047 characters, which is a 2048-byte buffer less its terminator;
    // longer text is shortened without an error.
    EXPECT_EQ(MsgCatalog::msgFormat("%s", big.c_str()).size(), 2047u);
}

TEST(MsgWithArgObject, KeepsMessageArgumentsAndCatalogue)
{
    MsgWithArg m;
    EXPECT_TRUE(m.isMessageEmpty());
    m.setMessage("Hello %s");
    m.addArgument(std::string("world"));
    // Replacing the message keeps the arguments added before it, so a reused object carries the
    // old ones into the new text.
    m.setMessage("Bye %s");
    EXPECT_STREQ(m.getMessage(), "Bye %s");
    ASSERT_EQ(m.getArguments().size(), 1u);
    EXPECT_STREQ(m.getArguments().front().c_str(), "world");
    m.setCatalog("Other");
    EXPECT_EQ(m.getCatalog(), "Other");
    std::string out;
    // Translation is off, so the catalogue name "Other" needs no file and the current message is
    // formatted directly.
    MsgCatalog::getMessage(m, out, false);
    EXPECT_EQ(out, "Bye world");
}
