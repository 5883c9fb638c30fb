/*
 * Builds small "custom-attr" elements in memory and checks what CCustomAttributes makes of them.
 * Each getter looks up a child by its exact name and turns the child's text into a switch, a
 * number, a version text or a list of blobs. The tests separate three situations that are easy to
 * mix up: attribute absent, attribute present but malformed, and attribute given more than once. A
 * log capture runs in most tests, and one of them checks the messages about known and unknown
 * names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "Common/Xml/CustomAttributes.h"
#include "support/CapturingLogger.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Children;

// Makes one child per pair, in the order given, so that tests can repeat a name and check which
// occurrence counts. The nodes are created with new and not deleted here: the parent takes them
// over in addChildElement.
XmlHierarchicalElement customAttr(const Children& children)
{
    XmlHierarchicalElement element("custom-attr");
    for (const auto& child : children) {
        auto* node = new XmlHierarchicalElement(child.first);
        node->setElementValue(child.second);
        element.addChildElement(node);
    }
    return element;
}

}  // namespace

TEST(CustomAttributes, BoolGettersReadExactValuesWithTheirOwnDefaults)
{
    ScopedLogCapture log;
    typedef std::function<bool(const CCustomAttributes&)> Getter;
    // The absent field is the result expected when no child has the name. It differs between
    // getters: DSCPPreservationAllowed and TunnelOptimizationsEnabled are on by default, the
    // others in this table are off.
    struct Case {
        const char* name;
        Getter get;
        bool absent;
    };
    // The two plain lambdas for V4 and V6 are needed because BypassVirtualSubnetsOnly takes an
    // address family. ADDR_FAMILY_ANY is answered from the V6 attribute, hence its second row.
    const Case cases[] = {
        {"DeferredUpdateAllowed", &CCustomAttributes::IsDeferredUpdateAllowed, false},
        {"DeferredUpdateAllowed_ComplianceModule",
         &CCustomAttributes::IsComplianceModuleDeferredUpdateAllowed, false},
        {"circumvent-host-filtering", &CCustomAttributes::IsCircumventHostFiltering, false},
        {"tunnel-from-any-source", &CCustomAttributes::IsTunnelFromAnySource, false},
        {"no-dhcp-server-route", &CCustomAttributes::IsSkipDhcpServerRoute, false},
        {"DSCPPreservationAllowed", &CCustomAttributes::IsDSCPPreservationAllowed, true},
        {"ManagementTunnelAllAllowed", &CCustomAttributes::IsMgmtTunnelAllAllowed, false},
        {"TunnelOptimizationsEnabled", &CCustomAttributes::IsTunnelOptimizationsEnabled, true},
        {"OMtuCachingEnabled", &CCustomAttributes::IsOMtuCachingEnabled, false},
        {"BypassVirtualSubnetsOnlyV4",
         [](const CCustomAttributes& a) { return a.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4); }, false},
        {"BypassVirtualSubnetsOnlyV6",
         [](const CCustomAttributes& a) { return a.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV6); }, false},
        {"BypassVirtualSubnetsOnlyV6",
         [](const CCustomAttributes& a) { return a.BypassVirtualSubnetsOnly(ADDR_FAMILY_ANY); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(CCustomAttributes(customAttr({}))), c.absent);
        EXPECT_TRUE(c.get(CCustomAttributes(customAttr({{c.name, "true"}}))));
        // A present value other than the exact "true" means off, even for the getters whose
        // default is on. The default stands in for a missing attribute, not for a malformed one.
        EXPECT_FALSE(c.get(CCustomAttributes(customAttr({{c.name, "TRUE"}}))));
        EXPECT_FALSE(c.get(CCustomAttributes(customAttr({{c.name, " true"}}))));
        EXPECT_FALSE(c.get(CCustomAttributes(customAttr({{c.name, "false"}}))));
        // Only the first child of the name counts.
        EXPECT_FALSE(c.get(CCustomAttributes(customAttr({{c.name, "no"}, {c.name, "true"}}))));
    }
    // The V4 attribute says nothing about the other families and back.
    CCustomAttributes v4(customAttr({{"BypassVirtualSubnetsOnlyV4", "true"}}));
    EXPECT_FALSE(v4.BypassVirtualSubnetsOnly(ADDR_FAMILY_ANY));
    EXPECT_FALSE(v4.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV6));
    CCustomAttributes v6(customAttr({{"BypassVirtualSubnetsOnlyV6", "true"}}));
    EXPECT_FALSE(v6.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4));
}

TEST(CustomAttributes, SkipUpdateAndDismissResponseHaveTheirOwnRules)
{
    ScopedLogCapture log;
    EXPECT_TRUE(CCustomAttributes(customAttr({})).IsSkipUpdateOnUnsupportedOS());
    // This switch works the other way round: it stays on unless the text is exactly "false", so
    // even "False" and "no" leave it on.
    for (const char* value : {"", "true", "False", "no"}) {
        EXPECT_TRUE(CCustomAttributes(customAttr({{"SkipUpdateOnUnsupportedOS", value}}))
                        .IsSkipUpdateOnUnsupportedOS())
            << value;
    }
    EXPECT_FALSE(CCustomAttributes(customAttr({{"SkipUpdateOnUnsupportedOS", "false"}}))
                     .IsSkipUpdateOnUnsupportedOS());

    EXPECT_FALSE(CCustomAttributes(customAttr({})).DeferUpdateOnAutoDismiss());
    EXPECT_TRUE(CCustomAttributes(customAttr({{"DeferredUpdateDismissResponse", "defer"}}))
                    .DeferUpdateOnAutoDismiss());
    EXPECT_FALSE(CCustomAttributes(customAttr({{"DeferredUpdateDismissResponse", "Defer"}}))
                     .DeferUpdateOnAutoDismiss());
    // The attribute holds a word, not a switch, so "true" does not mean defer.
    EXPECT_FALSE(CCustomAttributes(customAttr({{"DeferredUpdateDismissResponse", "true"}}))
                     .DeferUpdateOnAutoDismiss());
}

TEST(CustomAttributes, DismissTimeoutIsAWholeNumberUpTo300)
{
    ScopedLogCapture log;
    struct Case {
        const char* value;
        bool enabled;
        unsigned int timeout;
    };
    // Leading blanks and a plus sign are accepted, but anything after the digits, even a blank,
    // refuses the value. 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits, so
    // the range has to be checked before narrowing.
    const Case cases[] = {
        {"300", true, 300}, {"0", true, 0},    {" 30", true, 30},        {"+7", true, 7},
        {"301", false, 0},  {"-1", false, 0},  {"30a", false, 0},        {"30 ", false, 0},
        {"", false, 0},     {"abc", false, 0}, {"4294967296", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // A start value that no row expects shows that a refused value leaves the caller's
        // variable alone. For "301" it must still be 12345 afterwards, not 0 or 300.
        unsigned int timeout = 12345;
        EXPECT_EQ(CCustomAttributes(customAttr({{"DeferredUpdateDismissTimeout", c.value}}))
                      .IsDeferredUpdateAutoDismissEnabled(timeout),
                  c.enabled)
            << c.value;
        EXPECT_EQ(timeout, c.enabled ? c.timeout : 12345u) << c.value;
    }
    unsigned int untouched = 9;
    EXPECT_FALSE(CCustomAttributes(customAttr({})).IsDeferredUpdateAutoDismissEnabled(untouched));
    EXPECT_EQ(untouched, 9u);
}

TEST(CustomAttributes, TextGettersAndPerAppBlobs)
{
    ScopedLogCapture log;
    CCustomAttributes none(customAttr({}));
    EXPECT_EQ(none.GetDeferredUpdateMinimumVersion(), "0.0.0");
    EXPECT_EQ(none.GetComplianceModuleDeferredUpdateMinimumVersion(), "0.0.0.0");
    EXPECT_EQ(none.GetDynamicSplitExcludeDomains(), "");
    EXPECT_TRUE(none.GetPerAppPolicyBlob().empty());

    // For the two minimum versions an empty text counts as missing, unlike the switches above,
    // where an empty value means off.
    CCustomAttributes empty(customAttr(
        {{"DeferredUpdateMinimumVersion", ""}, {"DeferredUpdateMinimumVersion_ComplianceModule", ""}}));
    EXPECT_EQ(empty.GetDeferredUpdateMinimumVersion(), "0.0.0");
    EXPECT_EQ(empty.GetComplianceModuleDeferredUpdateMinimumVersion(), "0.0.0.0");

    // The two "perapp" entries stay separate and in document order, with "other" between them
    // ignored. Line feeds are removed from each blob, so "\nAAAA\nBBBB\n" becomes "AAAABBBB", but
    // a carriage return stays, which leaves "CC\rDD". The domain lists come back untouched, blanks
    // and line feed included.
    CCustomAttributes set(customAttr({{"DeferredUpdateMinimumVersion", "5.1.2"},
                                      {"DeferredUpdateMinimumVersion_ComplianceModule", "4.3.2.1"},
                                      {"dynamic-split-exclude-domains", " a.example,b.example\n"},
                                      {"dynamic-split-include-domains", "c.example"},
                                      {"split-dns-exclude-domains", "d.example"},
                                      {"perapp", "\nAAAA\nBBBB\n"},
                                      {"other", "x"},
                                      {"perapp", "CC\r\nDD"}}));
    EXPECT_EQ(set.GetDeferredUpdateMinimumVersion(), "5.1.2");
    EXPECT_EQ(set.GetComplianceModuleDeferredUpdateMinimumVersion(), "4.3.2.1");
    EXPECT_EQ(set.GetDynamicSplitExcludeDomains(), " a.example,b.example\n");
    EXPECT_EQ(set.GetDynamicSplitIncludeDomains(), "c.example");
    EXPECT_EQ(set.GetSplitDnsExcludeDomains(), "d.example");
    EXPECT_EQ(set.GetPerAppPolicyBlob(), (std::vector<std::string>{"AAAABBBB", "CC\rDD"}));
}

TEST(CustomAttributes, LogsKnownAndUnknownAttributesAndKeepsACopy)
{
    ScopedLogCapture log;
    // The two names differ in case alone, so the second must be treated as unknown and must not
    // add a blob.
    XmlHierarchicalElement source = customAttr({{"perapp", "p"}, {"Perapp", "q"}});
    CCustomAttributes attributes(source);
    // The copy is deep: changing the source afterwards changes nothing.
    source.m_children.front()->resetElementValue("changed");
    EXPECT_EQ(attributes.GetPerAppPolicyBlob(), (std::vector<std::string>{"p"}));
    EXPECT_TRUE(log.logger().Contains("Found custom attribute perapp=p"));
    EXPECT_TRUE(log.logger().Contains("Ignoring unknown custom attribute Perapp=q"));
    EXPECT_TRUE(attributes.isValidAttribute("BypassVirtualSubnetsOnlyV6"));
    EXPECT_FALSE(attributes.isValidAttribute("Perapp"));
    EXPECT_FALSE(attributes.isValidAttribute(""));
}

TEST(CustomAttributes, PostTunnelListReplacesTheCallersList)
{
    // Starts with an entry that must be gone afterwards, since the function replaces the list
    // instead of adding to it. The comparison covers the order of the names as well.
    std::list<std::string> names{"stale"};
    CCustomAttributes::GetPostTunnelCustomAttributes(names);
    EXPECT_EQ(names,
              (std::list<std::string>{
                  "circumvent-host-filtering", "tunnel-from-any-source", "no-dhcp-server-route",
                  "DSCPPreservationAllowed", "dynamic-split-exclude-domains", "dynamic-split-include-domains",
                  "split-dns-exclude-domains", "perapp", "ManagementTunnelAllAllowed", "OMtuCachingEnabled",
                  "BypassVirtualSubnetsOnlyV4", "BypassVirtualSubnetsOnlyV6"}));
}
