/*
 * Exercises the catalogue reader against real compiled files: search by locale list, both byte
 * orders, size and bounds checks, and how long a mapping or a failed search is remembered. A
 * typical test compiles a catalogue into a temporary directory, binds a domain of its own to that
 * directory and looks up "Connect", where getting the id back means no translation was found.
 * Bindings, mappings and the current text domain belong to the process, so the order of bind,
 * lookup and unmapdb matters, and tests that change the text domain put it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/i18n/gettext/gettext.h"
#include "support/MoCatalog.h"
#include "support/ScopedTempDir.h"

namespace {
// Compiled catalogues keep their ids sorted, with the empty header id first, so "Connect" is entry
// 1 in both tables. The damage cases below rely on that index.
const std::vector<mocatalog::Entry> kGerman = {
    {"Connect", "Verbinden", "", {}},
    {"Failed contacting %1$s.  Trying backup %2$s", "Sicherung %2$s statt %1$s", "", {}},
    {"One file", "", "%d files", {"Eine Datei", "%d Dateien"}},
};

// Every test binds its own domain, so the reader's process-wide bindings
// and lookup cache never carry one test's catalogue into another.
std::string UniqueDomain()
{
    // The counter separates two domains requested within one test, where the test name is the
    // same. The name comes from the running test, so this must not be called outside one.
    static int counter = 0;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterised tests contain a slash: "FallsBackToTheId/wrong_magic_big" becomes
    // "FallsBackToTheId_wrong_magic_big" after the numbered prefix.
    for (char& c : name) {
        if (c == '/') {
            c = '_';  // a domain holding '/' is never used to build a path
        }
    }
    return "dom" + std::to_string(++counter) + "_" + name;
}

// Passes no plural and a count of 1, so the id alone decides the result. A null result is turned
// into "<null>" because building a std::string from a null pointer is undefined.
std::string Lookup(const std::string& domain, const char* id, const char* locale)
{
    const char* r = intl::dcngettext(domain.c_str(), id, nullptr, 1, 6, locale);
    return r != nullptr ? r : "<null>";
}

// Builds the word from single bytes, independent of the host's byte order. The bytes 01 00 00 00
// read as 1 when big is false and as 0x01000000 when it is true.
uint32_t ReadWord(const std::string& bytes, size_t at, bool big)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast stops bytes of 0x80 and above from being sign-extended into the upper bits of
        // the word.
        uint32_t b = static_cast<unsigned char>(bytes[at + i]);
        w |= big ? b << (8 * (3 - i)) : b << (8 * i);
    }
    return w;
}

// Inverse of ReadWord. It overwrites four bytes in place, so the string must already reach at + 4.
void WriteWord(std::string& bytes, size_t at, uint32_t w, bool big)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(big ? (w >> (8 * (3 - i))) & 0xFF : (w >> (8 * i)) & 0xFF);
    }
}
}  // namespace

class ByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ByteOrder, MsgfmtCatalogueTranslatesAndFallsBackToTheLanguage)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    // The parameter selects a big-endian file when true; the lookups that follow must not differ
    // between the two.
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText(kGerman), mocatalog::MoPath(dir.path(), "de", domain),
                                   GetParam()));
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);

    // Only "de" exists: "de-ch" finds it on the second try.
    EXPECT_EQ(Lookup(domain, "Connect", "de-ch"), "Verbinden");
    EXPECT_EQ(Lookup(domain, "Failed contacting %1$s.  Trying backup %2$s", "de-ch"),
              "Sicherung %2$s statt %1$s");
    EXPECT_EQ(Lookup(domain, "Not in the file", "de-ch"), "Not in the file");
    // A plural entry is found by its singular and yields its first form; any
    // other count looks the plural text up as an id of its own.
    EXPECT_STREQ(intl::dcngettext(domain.c_str(), "One file", "%d files", 1, 6, "de"), "Eine Datei");
    // Zero counts as plural here. The second form "%d Dateien" is not reached by either count,
    // because the plural text is sought as an id and the file has no such id.
    EXPECT_STREQ(intl::dcngettext(domain.c_str(), "One file", "%d files", 2, 6, "de"), "%d files");
    EXPECT_STREQ(intl::dcngettext(domain.c_str(), "One file", "%d files", 0, 6, "de"), "%d files");
}

INSTANTIATE_TEST_SUITE_P(LittleAndBig, ByteOrder, ::testing::Values(false, true));

TEST(CatalogueReader, CAndPosixMeanNoTranslationWhateverFollows)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText(kGerman), mocatalog::MoPath(dir.path(), "de", domain)));
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "C"), "Connect");
    // The locale is a colon-separated list tried from the left. C or POSIX ends the search, so the
    // German catalogue after it is not reached.
    EXPECT_EQ(Lookup(domain, "Connect", "C:de"), "Connect");
    EXPECT_EQ(Lookup(domain, "Connect", "POSIX:de"), "Connect");
    EXPECT_EQ(Lookup(domain, "Connect", "xx::de"), "Verbinden");  // empty and missing entries are passed over
}

TEST(CatalogueReader, RefusedArgumentsGiveTheId)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText(kGerman), mocatalog::MoPath(dir.path(), "de", domain)));
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    // Category 6 is accepted with the same arguments elsewhere, so the values 0 and 7 are what
    // turns these two calls away.
    EXPECT_STREQ(intl::dcngettext(domain.c_str(), "Connect", nullptr, 1, 0, "de"), "Connect");
    EXPECT_STREQ(intl::dcngettext(domain.c_str(), "Connect", nullptr, 1, 7, "de"), "Connect");
    EXPECT_STREQ(intl::dcngettext(domain.c_str(), "Connect", nullptr, 1, 6, nullptr), "Connect");
    // With a null id there is nothing to fall back to, so this is the one refused call whose
    // result is null and must be checked by the caller.
    EXPECT_EQ(intl::dcngettext(domain.c_str(), nullptr, nullptr, 1, 6, "de"), nullptr);
    std::string longLocale(1024, 'd');
    EXPECT_EQ(Lookup(domain, "Connect", longLocale.c_str()), "Connect");
    EXPECT_EQ(Lookup("no-such-domain", "Connect", "de"), "Connect");
    // A locale entry holding '/' never builds a path, though the file it
    // would reach exists.
    EXPECT_EQ(Lookup(domain, "Connect", "xx/../de"), "Connect");
}

// A directory has to be absolute, and a refused binding returns null. The long path is a slash
// plus 1023 letters, 1024 characters in all, which is already too long.
TEST(CatalogueReader, BindingAndTextDomainRules)
{
    EXPECT_EQ(intl::bindtextdomain("d", "relative/dir"), nullptr);
    EXPECT_EQ(intl::bindtextdomain("d", ""), nullptr);
    EXPECT_EQ(intl::bindtextdomain("", "/tmp"), nullptr);
    EXPECT_EQ(intl::bindtextdomain(nullptr, "/tmp"), nullptr);
    std::string longDir = "/" + std::string(1023, 'a');
    EXPECT_EQ(intl::bindtextdomain("d", longDir.c_str()), nullptr);
    EXPECT_EQ(intl::bind_textdomain_codeset("d", "UTF-8"), nullptr);

    // A null argument asks for the current domain without changing it, while an empty one resets
    // it to "messages". The name is copied into a string so that it can be restored after the
    // calls that replace it.
    std::string saved = intl::textdomain(nullptr);
    EXPECT_STREQ(intl::textdomain(""), "messages");
    EXPECT_STREQ(intl::textdomain("other"), "other");
    EXPECT_STREQ(intl::textdomain(nullptr), "other");
    intl::textdomain(saved.c_str());

    // With no translation available the choice is by count alone: 1 gives the first text, 3 gives
    // the second.
    EXPECT_STREQ(intl::gettext("x"), "x");
    EXPECT_STREQ(intl::ngettext("a", "b", 1), "a");
    EXPECT_STREQ(intl::dngettext("d", "a", "b", 3), "b");
}

TEST(CatalogueReader, ExactlyOneMebibyteIsReadOneByteMoreIsRefused)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    std::string path = mocatalog::MoPath(dir.path(), "de", domain);
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText(kGerman), path));
    std::string bytes = ReadFileBytes(path);
    // Makes sure that the resize below pads the file and does not cut into its strings.
    ASSERT_LT(bytes.size(), intl::kMaxCatalogueSize);
    // Bytes after the strings belong to no table; they change nothing but the size.
    bytes.resize(intl::kMaxCatalogueSize, '\0');
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Verbinden");

    // One byte over the limit refuses the whole file, although its tables and strings are
    // unchanged.
    bytes.push_back('\0');
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    // The earlier mapping would go on answering; binding again makes the next lookup open the file
    // and meet the size limit.
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Connect");
}

// The edit works on the raw bytes and is told the byte order, so that a damaged word still reads
// as the intended value. The functions are lambdas without captures, which convert to plain
// function pointers.
struct Damage {
    const char* what;
    void (*apply)(std::string& bytes, bool big);
};

class DamagedCatalogue : public ::testing::TestWithParam<std::tuple<Damage, bool>> {};

TEST_P(DamagedCatalogue, FallsBackToTheId)
{
    const Damage& damage = std::get<0>(GetParam());
    const bool big = std::get<1>(GetParam());
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    std::string path = mocatalog::MoPath(dir.path(), "de", domain);
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText(kGerman), path, big));
    std::string bytes = ReadFileBytes(path);
    // The file is damaged before the domain is bound, so the reader has no intact mapping or
    // cached answer to fall back on.
    damage.apply(bytes, big);
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Connect") << damage.what;
    // de-ch has no file and goes on to the damaged de file, so the fallback path must refuse it
    // too.
    EXPECT_EQ(Lookup(domain, "Connect", "de-ch"), "Connect") << damage.what;
}

// Entry i of the id table (12) or the translation table (16).
size_t TableEntry(const std::string& bytes, bool big, size_t tableWord, uint32_t i)
{
    // An entry takes 8 bytes: the length word, then the offset word at +4. Entry 1 therefore
    // starts 8 bytes after the table offset stored in the header.
    return ReadWord(bytes, tableWord, big) + 8 * i;
}

// Header words are the magic at 0, the revision at 4, the string count at 8 and the two table
// offsets at 12 and 16. A count of 0x80000001 times 8 bytes is 0x400000008, which wraps to 8 in 32
// bits, so a size check done in 32-bit arithmetic would accept it. The file cut to 12 bytes keeps
// the count but loses both table offsets.
const Damage kDamages[] = {
    {"revision 1", [](std::string& b, bool big) { WriteWord(b, 4, 1, big); }},
    {"wrong magic", [](std::string& b, bool big) { WriteWord(b, 0, 0x12345678, big); }},
    {"id table past the end",
     [](std::string& b, bool big) { WriteWord(b, 12, static_cast<uint32_t>(b.size()) + 8, big); }},
    {"translation table reaching past the end",
     [](std::string& b, bool big) { WriteWord(b, 16, static_cast<uint32_t>(b.size()) - 4, big); }},
    {"string count beyond the tables", [](std::string& b, bool big) { WriteWord(b, 8, 0x10000000, big); }},
    {"string count negative as signed", [](std::string& b, bool big) { WriteWord(b, 8, 0x80000001u, big); }},
    {"id offset past the end",
     [](std::string& b, bool big) {
         // Changes the offset word of the id "Connect" and leaves its length alone, so the string
         // would start beyond the last byte.
         WriteWord(b, TableEntry(b, big, 12, 1) + 4, static_cast<uint32_t>(b.size()) + 1, big);
     }},
    {"translation whose terminator lies past the end",
     [](std::string& b, bool big) {
         size_t e = TableEntry(b, big, 16, 1);
         uint32_t offset = ReadWord(b, e + 4, big);
         // The new length makes the text run exactly to the end of the file. The text itself fits,
         // but its NUL would sit at index size(), one past the last byte.
         WriteWord(b, e, static_cast<uint32_t>(b.size()) - offset, big);
     }},
    {"translation without its terminating NUL",
     [](std::string& b, bool big) {
         size_t e = TableEntry(b, big, 16, 1);
         uint32_t offset = ReadWord(b, e + 4, big);
         uint32_t length = ReadWord(b, e, big);
         // "Verbinden" has 9 letters. With a length of 8 the text ends at "Verbinde" and the
         // reader finds the letter n where the NUL should be.
         WriteWord(b, e, length - 1, big);  // the byte after the text is now a letter
         (void)offset;
     }},
    {"file cut inside the header", [](std::string& b, bool) { b.resize(12); }},
};

// Each damage runs in both byte orders. Test names may hold only letters, digits and underscores
// and must be unique, so "revision 1" becomes "revision_1_little" or "revision_1_big".
INSTANTIATE_TEST_SUITE_P(Damages, DamagedCatalogue,
                         ::testing::Combine(::testing::ValuesIn(kDamages), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Damage, bool>>& info) {
                             std::string name = std::get<0>(info.param).what;
                             for (char& c : name) {
                                 // isalnum is undefined for negative values other than EOF, hence
                                 // the cast.
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name + (std::get<1>(info.param) ? "_big" : "_little");
                         });

TEST(CatalogueReader, EmptyCatalogueAndHeaderWithoutCharset)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    // msgfmt writes nothing for an empty input: the 28-byte header of a
    // catalogue with no strings is written by hand.
    std::string empty(28, '\0');
    WriteWord(empty, 0, intl::kMoMagic, false);
    WriteWord(empty, 12, 28, false);
    WriteWord(empty, 16, 28, false);
    std::string path = mocatalog::MoPath(dir.path(), "de", domain);
    // The compiled file is overwritten at once; it is needed only for the directories on the way
    // to it.
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText({}), path));  // creates the directories
    ASSERT_TRUE(WriteFileBytes(path, empty));
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Connect");

    std::string saved = intl::textdomain(nullptr);
    std::string other = UniqueDomain();
    ASSERT_TRUE(
        mocatalog::Compile("msgid \"\"\nmsgstr \"Project-Id-Version: x\\n\"\n\n"
                           "msgid \"Connect\"\nmsgstr \"Verbinden\"\n",
                           mocatalog::MoPath(dir.path(), "de", other)));
    ASSERT_NE(intl::bindtextdomain(other.c_str(), dir.path().c_str()), nullptr);
    // getCharset() takes no domain and reports on the current text domain, so the domain under
    // test has to be selected first.
    intl::textdomain(other.c_str());
    // This lookup maps the file. Without it the empty charset below would prove nothing, since an
    // unmapped domain gives the same answer.
    EXPECT_EQ(Lookup(other, "Connect", "de"), "Verbinden");
    EXPECT_STREQ(intl::getCharset(), "");
    intl::textdomain(saved.c_str());
}

TEST(CatalogueReader, CharsetComesFromTheMappedHeader)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText(kGerman, "ISO-8859-1"),
                                   mocatalog::MoPath(dir.path(), "de", domain)));
    std::string saved = intl::textdomain(nullptr);
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    intl::textdomain(domain.c_str());
    EXPECT_STREQ(intl::getCharset(), "");  // nothing mapped yet
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Verbinden");
    EXPECT_STREQ(intl::getCharset(), "ISO-8859-1");
    // The charset is read from the mapping, so dropping the mapping loses it even though the
    // domain stays bound.
    intl::unmapdb(domain.c_str());
    EXPECT_STREQ(intl::getCharset(), "");
    intl::textdomain(saved.c_str());
}

TEST(CatalogueReader, TheMappingAnswersUntilTheDomainIsBoundAgain)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    std::string path = mocatalog::MoPath(dir.path(), "de", domain);
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText({{"Connect", "Verbinden", "", {}}}), path));
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Verbinden");

    // Replaced through a new file (a new inode): the old mapping stays valid.
    std::string fresh = path + ".new";
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText({{"Connect", "Anmelden", "", {}}}), fresh));
    // The rename puts a new file under the old name and leaves the mapped one intact; writing into
    // the old file would change the bytes under the live mapping.
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Verbinden");

    // Binding the same directory again is enough to drop the old mapping; the path need not
    // differ.
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Anmelden");

    // After unmapdb the next lookup maps the file again.
    intl::unmapdb(domain.c_str());
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Anmelden");
}

TEST(CatalogueReader, AMissingCatalogueIsSoughtAgainOnlyAfterABindingChanges)
{
    ScopedTempDir dir;
    std::string domain = UniqueDomain();
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Connect");

    // The miss is remembered: a file that appears later is not seen...
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText({{"Connect", "Verbinden", "", {}}}),
                                   mocatalog::MoPath(dir.path(), "de", domain)));
    // The remembered miss belongs to this locale text. "de-at" below is a different search,
    // reaches the same de file and finds it.
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Connect");
    // ...by the same search, while another locale searches afresh...
    EXPECT_EQ(Lookup(domain, "Connect", "de-at"), "Verbinden");
    // ...and a success forgets the miss.
    EXPECT_EQ(Lookup(domain, "Connect", "de"), "Verbinden");

    // Binding the domain again, or unmapdb, forgets it too.
    EXPECT_EQ(Lookup(domain, "Connect", "fr"), "Connect");
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText({{"Connect", "Connecter", "", {}}}),
                                   mocatalog::MoPath(dir.path(), "fr", domain)));
    // This drops the remembered miss for "fr"; the "it" search further down shows the same effect
    // with unmapdb.
    ASSERT_NE(intl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
    EXPECT_EQ(Lookup(domain, "Connect", "fr"), "Connecter");
    EXPECT_EQ(Lookup(domain, "Connect", "it"), "Connect");
    ASSERT_TRUE(mocatalog::Compile(mocatalog::PoText({{"Connect", "Connetti", "", {}}}),
                                   mocatalog::MoPath(dir.path(), "it", domain)));
    intl::unmapdb(domain.c_str());
    EXPECT_EQ(Lookup(domain, "Connect", "it"), "Connetti");
}

TEST(CatalogueReader, CheckVerMagic)
{
    uint32_t magic = 0;
    uint32_t good[2] = {intl::kMoMagic, 0};
    uint32_t swapped[2] = {intl::kMoMagicSwapped, 0};
    // Read in the file's own byte order, 0x01000000 is revision 1. Zero looks the same in both
    // orders, so the good headers need no swapping of that word.
    uint32_t badRevision[2] = {intl::kMoMagicSwapped, 0x01000000};
    uint32_t badMagic[2] = {0, 0};
    EXPECT_EQ(intl::check_ver_magic(good, 8, &magic), 0);
    EXPECT_EQ(magic, intl::kMoMagic);
    EXPECT_EQ(intl::check_ver_magic(swapped, 8, &magic), 0);
    EXPECT_EQ(intl::check_ver_magic(badRevision, 8, &magic), -1);
    EXPECT_EQ(intl::check_ver_magic(badMagic, 8, &magic), -1);
    // The magic and the revision take 8 bytes together, so 7 cannot hold both.
    EXPECT_EQ(intl::check_ver_magic(good, 7, &magic), -1);
    EXPECT_EQ(intl::check_ver_magic(good, 8, nullptr), -1);

    // The conversion works in place and needs a writable array, not a string literal. The hyphen
    // is unchanged.
    char text[] = "De-CH";
    intl::tolowercase(text);
    EXPECT_STREQ(text, "de-ch");
}
