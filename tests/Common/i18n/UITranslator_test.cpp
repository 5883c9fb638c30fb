/*
 * Checks the table of interface texts and the translator that looks them up. The table is expanded
 * from the shared row list into pairs of name and address, so a new row is tested without a change
 * to the loop. The first two tests read the English texts alone; the fixture tests pass them
 * through UITranslator, without and then with a German catalogue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/i18n/UITranslator.h"
#include "CatalogFixture.h"

namespace {
struct Row {
    const char* name;
    const std::string* text;
};

// Each row of the included list turns into an initialiser, for example {"Connect",
// &UITranslator::Connect}. UI_TEXT must be defined before the include and is removed right after
// it. Storing addresses avoids copying strings that may not be constructed yet.
const Row kRows[] = {
#define UI_TEXT(name, text) {#name, &UITranslator::name},
#include "Common/i18n/UITranslatorRows.def"
#undef UI_TEXT
};
}  // namespace

TEST(UITranslatorRows, EveryRowKeepsTheTableRules)
{
    for (const Row& row : kRows) {
        const std::string& t = *row.text;
        SCOPED_TRACE(row.name);
        EXPECT_GE(t.size(), 2u);
        EXPECT_LE(t.size(), 490u);
        // Where plain char is signed, a byte of 0x80 or above would be negative and pass the
        // comparison; unsigned char makes the ASCII check work.
        for (unsigned char c : t) {
            EXPECT_LT(c, 0x80);
        }
        EXPECT_EQ(t.find('%'), std::string::npos);
        std::string name = row.name;
        // rfind from position 0 is a prefix test. MnemonicCancelAuth is the exception, as its text
        // is "Cancel" with no underscore.
        if (name.rfind("Mnemonic", 0) == 0 && name != "MnemonicCancelAuth") {
            ASSERT_GE(t.size(), 2u);
            EXPECT_EQ(t[0], '_');
        }
        // The size check keeps the subtraction from wrapping for names shorter than the suffix.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "Bold") == 0) {
            EXPECT_EQ(t.rfind("<b>", 0), 0u);
            EXPECT_EQ(t.substr(t.size() - 4), "</b>");
        }
    }
}

TEST(UITranslatorRows, TheRowsTheApiReads)
{
    EXPECT_EQ(UITranslator::Connect, "Connect");
    EXPECT_EQ(UITranslator::NotAvailable, "Not Available");
    EXPECT_EQ(UITranslator::SessionDisconnectNone, "None");
    EXPECT_EQ(UITranslator::None, "None");
    EXPECT_EQ(UITranslator::ClientNameVersion, "Velmora Keystrand Farreach Client Version ");
    EXPECT_EQ(UITranslator::ErrorSavingPreferences,
              "Error saving preferences. Please retry, or restart Keystrand.");
    EXPECT_EQ(UITranslator::MnemonicCancelAuth, "Cancel");
    EXPECT_EQ(UITranslator::MnemonicExport, "_Export...");
    EXPECT_EQ(UITranslator::NonSecuredRoutesBold, "<b>Non-Secured Routes</b>");
    EXPECT_EQ(UITranslator::VPNCredentialsRequired,
              "VPN Credentials required to connect.\nClick to open Keystrand.");
    // Has to be changed along with the row list whenever a row is added or removed.
    EXPECT_EQ(sizeof(kRows) / sizeof(kRows[0]), 259u);
}

class UITranslatorTest : public CatalogFixture {};

TEST_F(UITranslatorTest, WithoutACatalogueTextsTranslateToThemselves)
{
    UITranslator translator;
    EXPECT_EQ(translator.translate(UITranslator::NotAvailable), "Not Available");
    // c_str() gives the result of the latest translate() call, here and after the empty text
    // below.
    EXPECT_STREQ(translator.c_str(), "Not Available");
    EXPECT_EQ(translator.translate(""), "");
    EXPECT_STREQ(translator.c_str(), "");
    // Characters after an embedded NUL are not part of the id.
    EXPECT_EQ(translator.translate(std::string("Yes\0No", 6)), "Yes");
}

TEST_F(UITranslatorTest, TranslatesFromTheCatalogueAndSharesEqualTexts)
{
    WriteCatalogue("de", {{"Connect", "Verbinden", "", {}}, {"None", "Keine", "", {}}});
    UITranslator translator;
    std::string first = translator.translate(UITranslator::Connect);
    std::string second = translator.translate(UITranslator::SessionDisconnectNone);
    EXPECT_EQ(first, "Verbinden");
    EXPECT_EQ(second, "Keine");
    // Lookup goes by text, not by row name, so one "None" entry serves both rows that hold it.
    EXPECT_EQ(translator.translate(UITranslator::None), "Keine");
    EXPECT_STREQ(translator.c_str(), "Keine");
}
