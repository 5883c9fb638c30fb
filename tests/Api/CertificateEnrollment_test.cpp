/*
 * Drives CertificateEnrollment by hand with the calls a profile parser would make: element start,
 * attributes, text, element end. The object remembers which element is active and whether it is
 * inside CertificateSCEP, so the order of these calls decides whether a value is stored, ignored
 * or logged. The tests cover the defaults, numeric ranges, the scope of the SCEP children and the
 * attributes of CAURL, reading results through the getters and the captured log.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Api/CertificateEnrollment.h"
#include "support/CapturingLogger.h"

namespace {

// Sends one complete element without attributes. Whether it counts depends on the block the caller
// has left open.
void Element(CertificateEnrollment& enrollment, const std::string& name, const std::string& value)
{
    enrollment.setActiveElement(name);
    enrollment.setActiveElementValue(value);
    enrollment.setEndElement(name);
}

TEST(CertificateEnrollmentTest, Defaults)
{
    CertificateEnrollment enrollment;
    EXPECT_EQ(enrollment.GetExpirationThreshold(), 0);
    EXPECT_EQ(enrollment.GetKeySize(), 1024);
    EXPECT_FALSE(enrollment.HasSCEPData());
    EXPECT_FALSE(enrollment.GetPromptForChallengePW());
    EXPECT_EQ(enrollment.GetCertImportStore(), "All");
    EXPECT_TRUE(enrollment.GetDNAttrList().empty());
}

// Each row first stores a valid value that differs from the default (14 against 0, 2048 against
// 1024), then sends the value under test. A rejected value must therefore leave the earlier one,
// and a fall back to the default would be noticed.
TEST(CertificateEnrollmentTest, NumbersOutsideTheirRangeAreLoggedAndKeepTheEarlierValue)
{
    struct Case {
        const char* element;
        const char* value;
        int32_t expected;  // after a valid value of 14 (threshold) or 2048 (key size)
        bool logged;
    };
    // Parsing skips a leading blank and stops at the first non-digit, so " 30days" counts as 30,
    // while "days" has no number at all. The threshold takes 0 and 180 but not 181 or -3, and the
    // twenty-digit value does not fit an int32_t. For the key size, being a number is not enough:
    // 3072 lies between two accepted sizes and is still refused.
    const Case cases[] = {
        {"CertificateExpirationThreshold", "0", 0, false},
        {"CertificateExpirationThreshold", "180", 180, false},
        {"CertificateExpirationThreshold", " 30days", 30, false},
        {"CertificateExpirationThreshold", "181", 14, true},
        {"CertificateExpirationThreshold", "-3", 14, true},
        {"CertificateExpirationThreshold", "days", 14, true},
        {"CertificateExpirationThreshold", "99999999999999999999", 14, true},
        {"KeySize", "4096", 4096, false},
        {"KeySize", "3072", 2048, true},
        {"KeySize", "big", 2048, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.value);
        // A new capture per row keeps a log line of one row from satisfying the check of the next.
        ScopedLogCapture capture;
        CertificateEnrollment enrollment;
        bool keySize = std::string(c.element) == "KeySize";
        if (keySize) {
            // KeySize counts only inside this block, which stays open so that the value under test
            // lands in it too.
            enrollment.setActiveElement("CertificateSCEP");
            Element(enrollment, "KeySize", "2048");
        } else {
            Element(enrollment, "CertificateExpirationThreshold", "14");
        }
        Element(enrollment, c.element, c.value);
        EXPECT_EQ(keySize ? enrollment.GetKeySize() : enrollment.GetExpirationThreshold(), c.expected);
        // Checked in both directions: an accepted value must not produce the line either.
        EXPECT_EQ(capture.logger().Contains(std::string("=\"") + c.value + "\" specified in profile"),
                  c.logged);
    }
}

TEST(CertificateEnrollmentTest, ScepChildrenCountOnlyInsideCertificateScep)
{
    CertificateEnrollment enrollment;
    Element(enrollment, "DisplayGetCertButton", "true");
    Element(enrollment, "Name_CN", "outside");
    Element(enrollment, "AutomaticSCEPHost", "vpn.example.test/scep");
    enrollment.setActiveElement("CertificateSCEP");
    Element(enrollment, "Name_CN", "Jane Doe");
    Element(enrollment, "Department_OU", "Eng, R&D");
    Element(enrollment, "Qualifier_GEN", "q");
    Element(enrollment, "Name_CN", "Again");
    Element(enrollment, "CADomain", "example.test");
    Element(enrollment, "CertificateAccessControl", "true");
    // Only the exact lower-case text switches the button on. The "true" sent before the block was
    // out of scope, so the result stays false.
    Element(enrollment, "DisplayGetCertButton", "True");
    Element(enrollment, "CAURL", "inside");  // only outside
    enrollment.setEndElement("CertificateSCEP");
    // The block is closed by now, so this must not replace the domain stored inside it.
    Element(enrollment, "CADomain", "after");

    EXPECT_TRUE(enrollment.HasSCEPData());
    // Entries keep the profile's order and repeated names stay. The part after the underscore
    // becomes the prefix, except that GEN turns into GENQ, and a comma within a value is left as
    // it is.
    EXPECT_EQ(enrollment.GetDNAttrList(),
              (std::list<std::string>{"CN=Jane Doe", "OU=Eng, R&D", "GENQ=q", "CN=Again"}));
    EXPECT_EQ(enrollment.GetCADomain(), "example.test");
    EXPECT_TRUE(enrollment.GetCertAccessControl());
    EXPECT_FALSE(enrollment.GetDisplayGetCertButton());
    EXPECT_EQ(enrollment.GetAutomaticSCEPHost(), "vpn.example.test/scep");
    EXPECT_EQ(enrollment.GetCAURL(), "");

    // Opening the block is enough to count as SCEP data, even with no children in it.
    CertificateEnrollment empty;
    empty.setActiveElement("CertificateSCEP");
    empty.setEndElement("CertificateSCEP");
    EXPECT_TRUE(empty.HasSCEPData());
}

TEST(CertificateEnrollmentTest, AttributesCountOnlyOnCaUrl)
{
    ScopedLogCapture capture;
    CertificateEnrollment enrollment;
    enrollment.setActiveElement("AutomaticSCEPHost");
    // Attributes arrive between the start of an element and its text, and are judged by the
    // element active at that moment.
    enrollment.setAttribute("Thumbprint", "00:11");
    EXPECT_TRUE(
        capture.logger().Contains("Unexpected attribute (name: Thumbprint) (value: 00:11) received."));
    enrollment.setActiveElementValue("host");

    // Starting a new element replaces the active one, although the previous element was not ended.
    enrollment.setActiveElement("CAURL");
    enrollment.setAttribute("PromptForChallengePW", "true");
    enrollment.setAttribute("Thumbprint", "AA:BB");
    // An unknown name is logged and skipped, without disturbing the attributes already taken or
    // the text that follows.
    enrollment.setAttribute("Colour", "red");
    enrollment.setActiveElementValue("http://ca.example.test/certsrv");
    EXPECT_TRUE(capture.logger().Contains("Unrecognized attribute name (Colour)."));
    EXPECT_TRUE(enrollment.GetPromptForChallengePW());
    EXPECT_EQ(enrollment.GetCAThumbprint(), "AA:BB");
    EXPECT_EQ(enrollment.GetCAURL(), "http://ca.example.test/certsrv");
}

}  // namespace
