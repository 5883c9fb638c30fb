// The dynamic-store stand-in: its JSON back-end, key listing, and the
// resolv.conf reading of its live back-end.

#include "Platform/DynamicStore.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Common/Utility/auto_cfref.h"
#include "support/ScopedTempDir.h"

namespace {

// The value is borrowed from the dictionary, so nothing is released here. The characters are
// copied into the returned string, which therefore stays valid after the dictionary is gone.
std::string StringProperty(CFDictionaryRef dictionary, const char* name)
{
    CFTypeRef value = CFDictionaryGetValue(dictionary, CFLiteMakeConstantString(name));
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return "<none>";
    }
    return CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
}

// Five top-level keys, each holding an object. Only two of them fit the IPv4 service pattern, and
// the others supply numbers, a list, a nested object and an empty one.
const char kDocument[] = R"({
  "Setup:/Network/Service/S1/Interface": {"DeviceName": "en0"},
  "State:/Network/Service/S1/IPv4": {"InterfaceName": "en0", "Addresses": ["192.0.2.7"], "Router": "192.0.2.1"},
  "State:/Network/Service/S2/IPv4": {"InterfaceName": "en1"},
  "State:/Network/Global/Proxies": {"HTTPSEnable": 1, "HTTPSPort": 8080, "ExceptionsList": ["a", "b"],
                                    "Nested": {"Inner": "x"}},
  "State:/Network/Empty": {}
})";

}  // namespace

TEST(DynamicStore, JsonDocumentBecomesKeysAndDictionaries)
{
    std::string error;
    std::unique_ptr<Platform::CDynamicStore> store =
        Platform::CDynamicStore::CreateFromJson(kDocument, error);
    ASSERT_TRUE(store) << error;

    EXPECT_EQ((std::vector<std::string>{"State:/Network/Service/S1/IPv4", "State:/Network/Service/S2/IPv4"}),
              store->CopyKeyList("State:/Network/Service/.*/IPv4"));
    // Patterns match whole keys, and a broken pattern matches nothing.
    EXPECT_TRUE(store->CopyKeyList("Service").empty());
    // The parenthesis is never closed, so this is not a valid regular expression; the result is an
    // empty list and not an exception.
    EXPECT_TRUE(store->CopyKeyList("State:/(").empty());
    EXPECT_EQ(5U, store->CopyKeyList(".*").size());

    // CopyValue hands over a reference that the caller must release, hence the holder. Values
    // fetched from the dictionary with CFDictionaryGetValue are borrowed and last only as long as
    // it does.
    auto_cfref<CFDictionaryRef> service(store->CopyValue("State:/Network/Service/S1/IPv4"));
    ASSERT_NE(nullptr, service.get());
    EXPECT_EQ("en0", StringProperty(service.get(), "InterfaceName"));
    EXPECT_EQ("192.0.2.1", StringProperty(service.get(), "Router"));
    CFTypeRef addresses = CFDictionaryGetValue(service.get(), CFSTR("Addresses"));
    ASSERT_NE(nullptr, addresses);
    ASSERT_EQ(CFArrayGetTypeID(), CFGetTypeID(addresses));
    EXPECT_EQ(1, CFArrayGetCount(static_cast<CFArrayRef>(addresses)));

    auto_cfref<CFDictionaryRef> proxies(store->CopyValue("State:/Network/Global/Proxies"));
    ASSERT_NE(nullptr, proxies.get());
    EXPECT_EQ("8080", StringProperty(proxies.get(), "HTTPSPort"));  // scalars arrive as strings
    CFTypeRef nested = CFDictionaryGetValue(proxies.get(), CFSTR("Nested"));
    ASSERT_NE(nullptr, nested);
    EXPECT_EQ("x", StringProperty(static_cast<CFDictionaryRef>(nested), "Inner"));

    auto_cfref<CFDictionaryRef> empty(store->CopyValue("State:/Network/Empty"));
    ASSERT_NE(nullptr, empty.get());
    // A key with an empty object gives an empty dictionary, while an unknown key gives null, so
    // callers can tell the two apart.
    EXPECT_EQ(0, CFDictionaryGetCount(empty.get()));
    EXPECT_EQ(nullptr, store->CopyValue("State:/Network/Missing"));
}

TEST(DynamicStore, RefusesDocumentsThatAreNotKeyedObjects)
{
    // Besides broken JSON, these cover a top level that is not an object, values that are not
    // objects, an empty key, and a string with the byte 0xff, which never occurs in valid UTF-8.
    const char* documents[] = {
        "",
        "{",
        "[1, 2]",
        R"({"Key": "text"})",
        R"({"Key": ["a"]})",
        R"({"": {"a": "b"}})",
        "{\"K\": {\"a\": \"\xff\"}}",
    };
    for (const char* document : documents) {
        std::string error;
        EXPECT_FALSE(Platform::CDynamicStore::CreateFromJson(document, error)) << document;
        EXPECT_FALSE(error.empty()) << document;
    }
}

TEST(DynamicStore, FileBackEndServesStoresCreatedAfterItIsChosen)
{
    ScopedTempDir dir;
    std::string path = dir.file("store.json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Create() reads it.
    std::ofstream(path) << kDocument;
    Platform::CDynamicStore::UseFile(path);
    std::string error;
    std::unique_ptr<Platform::CDynamicStore> store = Platform::CDynamicStore::Create("test", error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(1U, store->CopyKeyList("Setup:.*").size());

    // The new choice replaces the old one at once: Create() must fail on the missing file and not
    // fall back to the document loaded before.
    Platform::CDynamicStore::UseFile(dir.file("missing.json"));
    EXPECT_FALSE(Platform::CDynamicStore::Create("test", error));
    EXPECT_FALSE(error.empty());
}

TEST(DynamicStore, ResolvConfReading)
{
    // Where search is repeated, the last line wins. The domain comes from a domain line if there
    // is one, as with corp.example, and otherwise from the search list, as with last.example. A
    // nameserver line without an address adds nothing.
    struct {
        const char* text;
        std::vector<std::string> servers;
        const char* domain;
        std::vector<std::string> search;
    } cases[] = {
        {"nameserver 192.0.2.53\nnameserver 2001:db8::1\n", {"192.0.2.53", "2001:db8::1"}, "", {}},
        {"# comment\n; other\ndomain corp.example\nsearch a.example b.example\n",
         {},
         "corp.example",
         {"a.example", "b.example"}},
        {"search first.example second.example\nsearch last.example\n", {}, "last.example", {"last.example"}},
        {"  nameserver\t192.0.2.1  # trailing\nnameserver\noptions ndots:2\n", {"192.0.2.1"}, "", {}},
        {"", {}, "", {}},
    };
    for (const auto& c : cases) {
        // A fresh configuration for each row, so that servers or search names of one text cannot
        // show up in the next.
        Platform::ResolverConfig config;
        Platform::ParseResolvConf(c.text, config);
        EXPECT_EQ(c.servers, config.servers) << c.text;
        EXPECT_EQ(c.domain, config.domain) << c.text;
        EXPECT_EQ(c.search, config.searchDomains) << c.text;
    }
}
