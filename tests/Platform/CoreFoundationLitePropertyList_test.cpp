/*
 * Runs XML property lists through CFPropertyListCreateFromXMLData and checks which ones become
 * objects and which are refused with a message. Parse() wraps the text in a CFData and stores the
 * outcome in a ParseResult, and StringValue() then reads a string back out of an accepted
 * dictionary. The cases cover entity declarations, the predefined entities and the limit on
 * document size.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/Utility/auto_cfref.h"
#include "Platform/CoreFoundationLite.h"

namespace {

// Owns the parsed object, which is released with the result or when Parse() fills it again.
struct ParseResult {
    auto_cfref<CFTypeRef> plist;
    std::string error;
};

void Parse(const std::string& xml, ParseResult& result)
{
    auto_cfref<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(xml.data()),
                                            static_cast<CFIndex>(xml.size())));
    CFStringRef error = nullptr;
    result.plist.reset(CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, &error));
    // Cleared so that a result used twice does not keep the message of its earlier parse.
    result.error.clear();
    if (error != nullptr) {
        // The caller owns the error string, so it is held here for release at the end of the
        // block, after its text has been copied out.
        auto_cfref<CFStringRef> held(error);
        char text[256] = {0};
        CFStringGetCString(error, text, sizeof(text), kCFStringEncodingUTF8);
        result.error = text;
    }
}

std::string StringValue(CFTypeRef plist, const char* key)
{
    CFTypeRef value =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFLiteMakeConstantString(key));
    // The null test has to come first, since CFGetTypeID needs a real object. A missing key and a
    // value of another type both give the marker text, which makes a failed comparison readable.
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return "<none>";
    }
    char text[256] = {0};
    CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof(text), kCFStringEncodingUTF8);
    return text;
}

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// One 10,000-byte entity referenced 10,000 times: about 40 KB of text that
// would grow to a 100 MB string if references were expanded.
TEST(PropertyListReader, RefusesEntityExpansionBombQuickly)
{
    std::string xml = std::string(kHeader) + "<!DOCTYPE plist [<!ENTITY a \"" + std::string(10000, 'A') +
                      "\">]>\n<plist version=\"1.0\"><dict><key>k</key><string>";
    // Each reference takes 3 bytes, so the loop adds 30,000 to the 10,000 of the entity itself.
    for (int i = 0; i < 10000; ++i) {
        xml += "&a;";
    }
    xml += "</string></dict></plist>";
    ASSERT_LT(xml.size(), 50000u);

    ParseResult result;
    Parse(xml, result);
    EXPECT_EQ(result.plist.get(), nullptr);
    // The fragment matches both "entity" and "entities", which leaves the exact wording of the
    // message open.
    EXPECT_NE(result.error.find("entit"), std::string::npos) << result.error;
}

// Any declared entity is refused, whether referenced or not, internal,
// external or a parameter entity; the predefined ones and character
// references stay ordinary text.
TEST(PropertyListReader, DeclaredEntitiesAreRefusedAndPredefinedOnesRead)
{
    // Refers to none of the entities declared below, so the declaration alone must cause the
    // refusal.
    const std::string body = "<plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>";
    const char* declarations[] = {
        "<!ENTITY a \"x\">",
        "<!ENTITY a SYSTEM \"/etc/hostname\">",
        "<!ENTITY % p \"x\">",
        "<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>",
    };
    for (const char* declaration : declarations) {
        ParseResult result;
        Parse(std::string(kHeader) + "<!DOCTYPE plist [" + declaration + "]>\n" + body, result);
        EXPECT_EQ(result.plist.get(), nullptr) << declaration;
        EXPECT_NE(result.error.find("entit"), std::string::npos) << declaration << ": " << result.error;
    }

    // The usual document type line (an external identifier that is never
    // fetched) and the predefined entities are fine.
    ParseResult plain;
    Parse(std::string(kHeader) +
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\"><dict><key>k</key><string>&lt;a&amp;b&gt;&#65;</string></dict></plist>",
          plain);
    ASSERT_NE(plain.plist.get(), nullptr) << plain.error;
    EXPECT_EQ(StringValue(plain.plist.get(), "k"), "<a&b>A");
}

TEST(PropertyListReader, RefusesDocumentsAboveTheSizeBound)
{
    const std::string head = std::string(kHeader) + "<plist version=\"1.0\"><dict><key>k</key><string>";
    const std::string tail = "</string></dict></plist>";
    // The filler is the limit less the markup around it, which makes the document exactly as long
    // as allowed.
    std::string xml = head + std::string(kCFLitePropertyListMaxBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(xml.size(), kCFLitePropertyListMaxBytes);
    ParseResult atBound;
    Parse(xml, atBound);
    EXPECT_NE(atBound.plist.get(), nullptr) << atBound.error;

    // The extra byte goes inside the string element, so the XML stays well formed and only the
    // length is now one over the limit.
    xml.insert(head.size(), "x");
    ParseResult over;
    Parse(xml, over);
    EXPECT_EQ(over.plist.get(), nullptr);
    EXPECT_EQ(over.error, "data too large");
}

}  // namespace
