/*
 * Checks how a locator turns a URL, a host name or an address into a URL, a port, an IPv4 primary
 * and an IPv6 secondary address. Literal addresses fill their slot directly, while names are
 * resolved either during construction or by a later ResolveHostname call. Tests whose outcome
 * depends on name lookups run inside RUN_ISOLATED with the table in kHosts, so the machine's own
 * names play no part. The allowed address family decides which slots may be filled, and the
 * locator type tells where the host name came from.
 */
#include "Common/Utility/HostLocator.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "include/ResultCodes.h"
#include "support/AddressText.h"
#include "support/CapturingLogger.h"
#include "support/IsolatedHosts.h"

namespace {

// The controlled name table of these tests. "gw" is a short name whose full
// name is learned backwards from its address.
const char kHosts[] =
    "127.0.0.1 localhost\n"
    "10.1.2.3 gw.test gw\n"
    "2001:db8::5 gw6.test\n"
    "10.1.2.4 dual.test\n"
    "2001:db8::4 dual.test\n"
    "::ffff:10.1.2.9 mapped.test\n";

// An address equal to 0 counts as not set, which is the state of a slot that was never filled or
// has been cleared.
bool isSet(const CIPAddr& address) { return !(address == 0u); }

TEST(CHostLocator, DefaultLocator)
{
    CHostLocator locator;
    EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, locator.GetLocatorType());
    EXPECT_EQ(ADDR_FAMILY_NONE, locator.GetAddrFamily());
    EXPECT_EQ(5000u, locator.GetTimeout());
    EXPECT_FALSE(isSet(locator.GetPrimaryAddr()));
    EXPECT_FALSE(isSet(locator.GetSecondaryAddr()));
    EXPECT_EQ(nullptr, locator.GetCallback());
}

TEST(CHostLocator, LiteralAddressInUrl)
{
    long rc = -1;
    // The two null pointers after the URL stand for known addresses, which are not given here.
    // False means no lookup during construction, and 5000 is the time limit in milliseconds.
    CHostLocator locator(rc, "https://10.1.2.3/crl", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(CHostLocator::LOCATOR_IP_ADDRESS, locator.GetLocatorType());
    EXPECT_EQ("10.1.2.3", testaddr::textOf(locator.GetPrimaryAddr()));
    EXPECT_FALSE(isSet(locator.GetSecondaryAddr()));
    // The URL names no port, so the 443 of https applies.
    EXPECT_EQ(443, locator.getPort());
    EXPECT_EQ("/crl", locator.GetURL().getPath());
    // For a plain literal the requested, the current and the location URL agree. A successful
    // reverse lookup makes the requested and the current one differ.
    EXPECT_TRUE(locator.GetRequestedURL() == locator.GetURL());
    EXPECT_TRUE(locator.GetLocationURL() == locator.GetURL());
}

TEST(CHostLocator, IPv6LiteralNeedsIPv6Family)
{
    long rc = -1;
    CHostLocator v6(rc, "https://[2001:db8::5]:8443/", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY,
                    5000);
    ASSERT_EQ(0, rc);
    // An IPv6 literal goes to the secondary slot and leaves the primary one empty. The brackets
    // separate the address from port 8443.
    EXPECT_EQ("2001:DB8::5", testaddr::textOf(v6.GetSecondaryAddr()));
    EXPECT_FALSE(isSet(v6.GetPrimaryAddr()));
    EXPECT_EQ(8443, v6.getPort());

    ScopedLogCapture capture;
    // The same literal is refused once the family allows IPv4 only. The variable rc still holds 0
    // from the first locator, so the error must come from this constructor.
    CHostLocator refused(rc, "https://[2001:db8::5]/", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4,
                         5000);
    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(capture.logger().Contains("CHostLocator not configured to support IPv6 addresses"));

    CHostLocator refused4(rc, "10.1.2.3", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV6, 5000);
    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(capture.logger().Contains("CHostLocator not configured to support IPv4 addresses"));
}

TEST(CHostLocator, ArgumentChecks)
{
    // The capture has to exist before the constructors run, since they do the logging.
    ScopedLogCapture capture;
    long rc = -1;
    CHostLocator empty(rc, "", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, rc);
    // The cast settles which constructor overload is meant.
    CHostLocator null(rc, static_cast<const char*>(nullptr), nullptr, nullptr, false, nullptr,
                      ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(capture.logger().Contains("Invalid URL."));

    CIPAddr v6 = testaddr::parse("2001:db8::1");
    // The slots are bound to a family: an IPv6 address is refused as primary, and below an IPv4
    // address is refused as secondary.
    CHostLocator wrongPrimary(rc, "gw.test", &v6, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(capture.logger().Contains("Invalid IP address family."));
    CIPAddr v4 = testaddr::parse("10.0.0.1");
    CHostLocator wrongSecondary(rc, "gw.test", nullptr, &v4, false, nullptr, ADDR_FAMILY_ANY, 5000);
    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, rc);

    // 99999 is above 65535, the highest port. The URL parser's own error code reaches the caller
    // instead of the locator's general one.
    CHostLocator badUrl(rc, "https://gw.test:99999/", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY,
                        5000);
    EXPECT_EQ(URL_ERROR_BAD_URL_PORT, rc);
}

TEST(CHostLocator, KnownAddressesForAName)
{
    CIPAddr primary = testaddr::parse("10.7.7.7");
    CIPAddr secondary = testaddr::parse("2001:db8::7");
    long rc = -1;
    // With known addresses nothing is resolved; no name table is needed.
    CHostLocator both(rc, "gw.test", &primary, &secondary, true, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, both.GetLocatorType());
    EXPECT_EQ("10.7.7.7", testaddr::textOf(both.GetPrimaryAddr()));
    EXPECT_EQ("2001:DB8::7", testaddr::textOf(both.GetSecondaryAddr()));

    ScopedLogCapture capture;
    // A known address of a family that is not allowed is dropped with a log message and
    // construction succeeds, whereas a literal of such a family in the URL makes it fail.
    CHostLocator v6Only(rc, "gw.test", &primary, &secondary, false, nullptr, ADDR_FAMILY_IPV6, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_FALSE(isSet(v6Only.GetPrimaryAddr()));
    EXPECT_EQ("2001:DB8::7", testaddr::textOf(v6Only.GetSecondaryAddr()));
    EXPECT_TRUE(capture.logger().Contains("CHostLocator not configured to support IPv4 addresses"));
}

TEST(CHostLocator, UrlConstructorAndPorts)
{
    long rc = -1;
    URL url(rc, "http://gw.test:8080/path");
    ASSERT_EQ(0, rc);
    CHostLocator locator(rc, url, nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    // The port written in the URL is kept although the protocol changes: http on 8080 becomes
    // https on 8080.
    EXPECT_EQ(8080, locator.getPort());
    EXPECT_EQ("gw.test", locator.GetURL().getHost());
    EXPECT_EQ(URL::PROTOCOL_HTTPS, locator.GetURL().getProtocol());
    EXPECT_EQ("/path", locator.GetURL().getPath());

    CHostLocator bare(rc, "gw.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    // A bare name has neither scheme nor port and ends up with 443.
    EXPECT_EQ(443, bare.getPort());
}

TEST(CHostLocator, EqualityAndClearing)
{
    long rc = -1;
    CHostLocator a(rc, "https://10.1.2.3/crl", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    CHostLocator b(rc, "https://10.1.2.3/crl", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    // Differs from the first locator in the time limit alone, which is enough to make them
    // unequal.
    CHostLocator c(rc, "https://10.1.2.3/crl", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 3000);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    CHostLocator copy(a);
    EXPECT_TRUE(copy == a);

    // The family selects what is cleared: NONE clears nothing, IPV6 leaves the primary address
    // alone, and ANY clears it. Only after the last call do the two locators differ, so the
    // addresses take part in the comparison.
    b.ClearAddr(ADDR_FAMILY_NONE);
    EXPECT_TRUE(a == b);
    b.ClearAddr(ADDR_FAMILY_IPV6);
    EXPECT_TRUE(isSet(b.GetPrimaryAddr()));
    b.ClearAddr(ADDR_FAMILY_ANY);
    EXPECT_FALSE(isSet(b.GetPrimaryAddr()));
    EXPECT_FALSE(a == b);

    // Goes further than ClearAddr: the URL is emptied as well and the type returns to that of a
    // default locator.
    a.ClearLocation();
    EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, a.GetLocatorType());
    EXPECT_EQ("", a.GetURL().getHost());
    EXPECT_FALSE(isSet(a.GetPrimaryAddr()));
}

TEST(CHostLocator, SetLocationWithAddress)
{
    long rc = -1;
    CHostLocator locator(rc, "gw.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 5000);
    ASSERT_EQ(0, rc);
    // The address replaces the old name altogether: its text becomes the host, and the port comes
    // from the second argument.
    EXPECT_EQ(0, locator.SetLocation(testaddr::parse("10.5.5.5"), 8443));
    EXPECT_EQ(CHostLocator::LOCATOR_IP_ADDRESS, locator.GetLocatorType());
    EXPECT_EQ("10.5.5.5", testaddr::textOf(locator.GetPrimaryAddr()));
    EXPECT_EQ("10.5.5.5", locator.GetURL().getHost());
    EXPECT_EQ(8443, locator.getPort());
    EXPECT_TRUE(locator.GetLocationURL() == locator.GetURL());

    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, locator.SetLocation(testaddr::parse("2001:db8::5"), 443));
    EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, locator.GetLocatorType());
    EXPECT_FALSE(isSet(locator.GetPrimaryAddr()));
    EXPECT_EQ("", locator.GetURL().getHost());
}

TEST(CHostLocator, SetLocationWithCompressedIPv6Address)
{
    // Written without brackets such an address would read as host "2001:DB8::1"
    // with port 2 and be refused as ambiguous.
    long rc = -1;
    CHostLocator locator(rc, "gw.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, locator.SetLocation(testaddr::parse("2001:db8::1:2"), 443));
    EXPECT_EQ("2001:DB8::1:2", testaddr::textOf(locator.GetSecondaryAddr()));
    // The brackets belong to the written URL only; getHost returns the address without them.
    EXPECT_EQ("2001:DB8::1:2", locator.GetURL().getHost());
    EXPECT_EQ(443, locator.getPort());

    // For a literal address the port argument wins over the one in the text, so 8443 gives way to
    // 1.
    EXPECT_EQ(0, locator.SetLocation(std::string("https://[2001:db8::1:2]:8443/"), 1));
    EXPECT_EQ(CHostLocator::LOCATOR_IP_ADDRESS, locator.GetLocatorType());
    EXPECT_EQ("2001:DB8::1:2", locator.GetURL().getHost());
    EXPECT_EQ(1, locator.getPort());

    // The prefix length stays with the stored address but is left out of the host, so /64 does not
    // end up in the URL.
    EXPECT_EQ(0, locator.SetLocation(testaddr::parse("fe80::1/64"), 443));
    EXPECT_EQ("FE80::1", locator.GetURL().getHost());
    EXPECT_EQ(64u, locator.GetSecondaryAddr().getStoredPrefixLength());
}

TEST(CHostLocator, SetLocationWithText)
{
    long rc = -1;
    CHostLocator locator(rc, "gw.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, locator.SetLocation(std::string("https://10.6.6.6/x"), 444));
    EXPECT_EQ(CHostLocator::LOCATOR_IP_ADDRESS, locator.GetLocatorType());
    EXPECT_EQ("10.6.6.6", testaddr::textOf(locator.GetPrimaryAddr()));
    EXPECT_EQ(444, locator.getPort());

    // 70000 is above 65535, so the text cannot be parsed. As with a refused address, the earlier
    // location is cleared, not kept.
    EXPECT_EQ(URL_ERROR_BAD_URL_PORT, locator.SetLocation(std::string("https://10.6.6.6:70000/"), 1));
    EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, locator.GetLocatorType());
    EXPECT_FALSE(isSet(locator.GetPrimaryAddr()));

    // Only the steps that look up names need the controlled table. The lambda captures nothing and
    // so keeps a result variable of its own.
    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        long result = -1;
        // Starts from a literal, so that the type has to change to LOCATOR_HOST_NAME below.
        CHostLocator named(result, "10.0.0.1", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
        ASSERT_EQ(0, result);
        // For a name the port in the text wins over the argument, the reverse of the rule for
        // literals: 8443 stays and 1 is ignored. The name without a port further down does take
        // the 1.
        EXPECT_EQ(0, named.SetLocation(std::string("dual.test:8443"), 1));
        EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, named.GetLocatorType());
        EXPECT_EQ("10.1.2.4", testaddr::textOf(named.GetPrimaryAddr()));
        // An address that comes from a lookup prints with all eight groups, while one parsed from
        // text, such as 2001:DB8::7, keeps its short form.
        EXPECT_EQ("2001:DB8:0:0:0:0:0:4", testaddr::textOf(named.GetSecondaryAddr()));
        EXPECT_EQ(8443, named.getPort());
        // An unresolvable name is only logged.
        EXPECT_EQ(0, named.SetLocation(std::string("nowhere.test"), 1));
        // The failed lookup does not leave the address of the previous name behind.
        EXPECT_FALSE(isSet(named.GetPrimaryAddr()));
        EXPECT_EQ(1, named.getPort());
    });
}

TEST(CHostLocator, ResolvesNamesInControlledNameTable)
{
    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        long rc = -1;
        // True makes the constructor resolve the name itself. The table has no IPv6 address for
        // gw.test, and one answer is enough, so the missing one is no error.
        CHostLocator v4Only(rc, "https://gw.test/", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, v4Only.GetLocatorType());
        EXPECT_EQ("10.1.2.3", testaddr::textOf(v4Only.GetPrimaryAddr()));
        EXPECT_FALSE(isSet(v4Only.GetSecondaryAddr()));
        EXPECT_EQ("gw.test", v4Only.GetURL().getHost());

        CHostLocator dual(rc, "dual.test", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_EQ("10.1.2.4", testaddr::textOf(dual.GetPrimaryAddr()));
        EXPECT_EQ("2001:DB8:0:0:0:0:0:4", testaddr::textOf(dual.GetSecondaryAddr()));

        // The name has addresses of both families, but only the allowed one is stored.
        CHostLocator v6Family(rc, "dual.test", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV6, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_FALSE(isSet(v6Family.GetPrimaryAddr()));
        EXPECT_EQ("2001:DB8:0:0:0:0:0:4", testaddr::textOf(v6Family.GetSecondaryAddr()));

        // The IPv6 answer alone is enough.
        CHostLocator v6Name(rc, "gw6.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
        ASSERT_EQ(0, rc);
        // This locator was built without a lookup, so the address appears only through this call,
        // which uses the locator's own host when given null.
        EXPECT_EQ(0, v6Name.ResolveHostname(nullptr));
        EXPECT_FALSE(isSet(v6Name.GetPrimaryAddr()));
        EXPECT_EQ("2001:DB8:0:0:0:0:0:5", testaddr::textOf(v6Name.GetSecondaryAddr()));

        // A family with neither answer reports the resolver's own code
        // when the lookups were quick.
        CHostLocator v4Missing(rc, "gw6.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 5000);
        ASSERT_EQ(0, rc);
        // The table knows gw6.test by an IPv6 address only, so a locator limited to IPv4 gets no
        // answer at all.
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, v4Missing.ResolveHostname(nullptr));

        // A mapped IPv4 address is no IPv6 answer.
        CHostLocator mapped(rc, "mapped.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV6, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, mapped.ResolveHostname(nullptr));
        EXPECT_FALSE(isSet(mapped.GetSecondaryAddr()));

        // Neither family allowed: nothing to do, nothing failed.
        CHostLocator none(rc, "gw.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_NONE, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(0, none.ResolveHostname(nullptr));

        // A literal is never resolved.
        CHostLocator literal(rc, "10.9.9.9", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY, 5000);
        EXPECT_EQ(0, literal.ResolveHostname(nullptr));
        EXPECT_EQ("10.9.9.9", testaddr::textOf(literal.GetPrimaryAddr()));
    });
}

TEST(CHostLocator, FailedResolutionDoesNotFailConstruction)
{
    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        // The capture stands inside the isolated body, where the messages are logged.
        ScopedLogCapture capture;
        long rc = -1;
        CHostLocator locator(rc, "nowhere.test", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
        // An unknown name leaves a usable locator with empty slots. A caller that needs an address
        // must check the slots or call ResolveHostname, which does return the error.
        EXPECT_EQ(0, rc);
        EXPECT_FALSE(isSet(locator.GetPrimaryAddr()));
        EXPECT_FALSE(isSet(locator.GetSecondaryAddr()));
        EXPECT_TRUE(capture.logger().Contains("failed to resolve host name nowhere.test to IPv4 address"));
        EXPECT_TRUE(capture.logger().Contains("failed to resolve host name nowhere.test to IPv6 address"));
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO, locator.ResolveHostname(nullptr));
    });
}

TEST(CHostLocator, ReverseLookupLearnsTheFullName)
{
    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        ScopedLogCapture capture;
        long rc = -1;
        CHostLocator literal(rc, "https://10.1.2.3/", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(CHostLocator::LOCATOR_REVERSE_LOOKUP, literal.GetLocatorType());
        EXPECT_EQ("gw.test", literal.GetURL().getHost());
        EXPECT_EQ("10.1.2.3", literal.GetRequestedURL().getHost());
        EXPECT_EQ("10.1.2.3", testaddr::textOf(literal.GetPrimaryAddr()));
        EXPECT_TRUE(capture.logger().Contains("FQDN: gw.test"));

        CHostLocator shortName(rc, "gw", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV4, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(CHostLocator::LOCATOR_REVERSE_LOOKUP, shortName.GetLocatorType());
        EXPECT_EQ("gw.test", shortName.GetURL().getHost());

        // A full name is not looked up backwards; an unknown address keeps
        // its literal host.
        CHostLocator fullName(rc, "gw.test", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV4, 5000);
        EXPECT_EQ(CHostLocator::LOCATOR_HOST_NAME, fullName.GetLocatorType());
        // The table has no entry for 10.9.9.9. The failed reverse lookup is logged, construction
        // still succeeds, and the type stays that of a literal.
        CHostLocator unknown(rc, "10.9.9.9", nullptr, nullptr, true, nullptr, ADDR_FAMILY_ANY, 5000);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(CHostLocator::LOCATOR_IP_ADDRESS, unknown.GetLocatorType());
        EXPECT_EQ("10.9.9.9", unknown.GetURL().getHost());
        EXPECT_TRUE(capture.logger().Contains("failed to resolve IP address 10.9.9.9"));
    });
}

TEST(CHostLocator, SlowFailedResolutionExceedsTheTimeLimit)
{
    // The name table sends unknown names to a DNS server on loopback that
    // never answers, so each lookup waits out the resolver's one-second
    // time-out, far beyond the locator's 50 ms limit.
    testns::Options options = testns::IsolatedHosts(kHosts);
    // The table is asked first and DNS only for names it lacks, so gw.test never has to wait for
    // the silent server.
    options.hostsSources = "files dns";
    options.resolvConf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    RUN_ISOLATED(options, [] {
        // The socket takes the queries without answering. With nothing bound to port 53 the system
        // would report the port as unreachable, and the lookup would fail too fast to pass the
        // limit.
        int silent = testns::BindSilentUdp(53);
        ASSERT_GE(silent, 0);
        ScopedLogCapture capture;
        long rc = -1;
        CHostLocator locator(rc, "nowhere.test", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 50);
        ASSERT_EQ(0, rc);
        // The same unknown name gives SOCKETSUPPORT_ERROR_GETADDRINFO when the lookup fails
        // quickly. Here about 1000 ms pass against a limit of 50, so the time limit is reported
        // instead.
        EXPECT_EQ(HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED, locator.ResolveHostname(nullptr));
        EXPECT_TRUE(capture.logger().Contains("Failed to resolve host nowhere.test after more than 50 ms"));
        // Names in the table still answer at once.
        CHostLocator known(rc, "gw.test", nullptr, nullptr, true, nullptr, ADDR_FAMILY_IPV4, 50);
        EXPECT_EQ(0, rc);
        EXPECT_EQ("10.1.2.3", testaddr::textOf(known.GetPrimaryAddr()));
        // The socket has to stay open at least until the slow lookup is over.
        close(silent);
    });
}

TEST(CHostLocator, AlternativeResolverIsNotImplemented)
{
    CHostLocator locator;
    CIPAddr address;
    EXPECT_EQ(HOSTLOCATOR_ERROR_NOT_IMPLEMENTED, locator.resolveHostNameAlt("gw.test", false, 0, address));
    // Only a name needs resolving. Literals of both families are recognised, the IPv6 one without
    // brackets too.
    EXPECT_TRUE(locator.needToResolve("gw.test"));
    EXPECT_FALSE(locator.needToResolve("10.1.2.3"));
    EXPECT_FALSE(locator.needToResolve("fe80::1"));
}

}  // namespace
