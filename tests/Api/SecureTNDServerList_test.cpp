/*
 * Checks that servers fed in element by element come out as one string of address!port!hash
 * entries joined by commas, and that one such entry splits back into its fields. Feeding is
 * stateful: opening a server element starts an entry, a child element picks the field, and the
 * value then fills it. Copies must carry that state without sharing the entries behind it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Api/SecureTNDServerList.h"

namespace {

using Child = std::pair<std::string, std::string>;

// Feeds one "TrustedHttpsServer" element with its children as the settings
// object does.
void AddServer(SecureTNDServerList& list, const std::vector<Child>& children)
{
    list.setActiveElement("TrustedHttpsServer");
    for (const Child& child : children) {
        list.setActiveElement(child.first);
        list.setActiveElementValue(child.second);
        list.setEndElement(child.first);
    }
    list.setEndElement("TrustedHttpsServer");
}

TEST(SecureTNDServerListTest, FormatsServersInDocumentOrder)
{
    SecureTNDServerList list;
    EXPECT_EQ(list.getFormattedPrefValue(), "");
    // Outside a server element values go nowhere.
    list.setActiveElement("Address");
    list.setActiveElementValue("stray");
    EXPECT_EQ(list.size(), 0u);

    AddServer(list, {{"Address", "a"}, {"Port", "443"}, {"CertificateHash", "h1"}});
    // Child order does not matter, an unknown child is dropped, and the second Address replaces
    // the first; with no Port the middle field stays empty, giving b!!h2.
    AddServer(list, {{"CertificateHash", "h2"}, {"Other", "x"}, {"Address", "old"}, {"Address", "b"}});
    list.setActiveElement("Address");
    list.setActiveElementValue("after");
    EXPECT_EQ(list.getFormattedPrefValue(), "a!443!h1,b!!h2");
}

TEST(SecureTNDServerListTest, SplitsOneServer)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
        const char* hash;
    };
    // A port that is missing, zero, negative, not a number or above 65535 falls back to 443; cut
    // to 16 bits, 70000 would give 4464. An empty address fails after address is overwritten, but
    // empty text changes no output.
    const Case cases[] = {
        {"srv!8443!abc", true, "srv", 8443, "abc"}, {"srv!!abc", true, "srv", 443, "abc"},
        {"srv!70000!abc", true, "srv", 443, "abc"}, {"srv!-5!abc", true, "srv", 443, "abc"},
        {"srv!port!abc", true, "srv", 443, "abc"},  {"srv!0!", true, "srv", 443, ""},
        {"srv!1!a!b", true, "srv", 1, "b"},         {"srv", true, "srv", 443, ""},
        {"!1!abc", false, "", 7, "untouched"},      {"", false, "untouched", 7, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string address = "untouched";
        std::string hash = "untouched";
        // No row expects 7 from a successful split, so a port left alone shows.
        uint16_t port = 7;
        EXPECT_EQ(SecureTNDServerList::getTrustedServerDetails(c.text, address, port, hash), c.ok);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(hash, c.hash);
    }
}

TEST(SecureTNDServerListTest, AssignmentMakesNewCopies)
{
    SecureTNDServerList three;
    for (const char* address : {"x", "y", "z"}) {
        AddServer(three, {{"Address", address}, {"Port", "1"}});
    }
    SecureTNDServerList one;
    AddServer(one, {{"Address", "w"}});
    EXPECT_NE(one, three);

    one = three;
    EXPECT_EQ(one.getFormattedPrefValue(), "x!1!,y!1!,z!1!");
    EXPECT_NE(one, three);  // equal content, other objects
    // Self-assignment must not empty the list before copying from it.
    SecureTNDServerList& alias = one;
    one = alias;
    EXPECT_EQ(one.getFormattedPrefValue(), "x!1!,y!1!,z!1!");

    // A copy taken while a server is open keeps filling its own last server.
    SecureTNDServerList open;
    open.setActiveElement("TrustedHttpsServer");
    open.setActiveElement("Address");
    SecureTNDServerList copy(open);
    copy.setActiveElementValue("mine");
    EXPECT_EQ(copy.getFormattedPrefValue(), "mine!!");
    EXPECT_EQ(open.getFormattedPrefValue(), "!!");

    // No end call came, so clearing must itself forget the open server.
    copy.clearTrustedHttpHostList();
    copy.setActiveElementValue("gone");
    EXPECT_EQ(copy.getFormattedPrefValue(), "");
}

}  // namespace
