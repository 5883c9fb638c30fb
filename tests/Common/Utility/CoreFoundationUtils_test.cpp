#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "Common/Utility/CoreFoundationUtils.h"
#include "support/CapturingLogger.h"
#include "support/PythonJudge.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTempDir.h"

namespace {
CFStringRef Utf8(const std::string& text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

CFDataRef Bytes(size_t n)
{
    std::vector<uint8_t> v(n, 0xAB);
    return CFDataCreate(nullptr, v.data(), static_cast<CFIndex>(n));
}
}  // namespace

TEST(CoreFoundationUtils, StringConversion)
{
    std::string out = "stale";
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(nullptr, out, 1024), 0);
    EXPECT_EQ(out, "");

    auto_cfref<CFStringRef> ascii(Utf8(std::string(3000, 'a')));
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(ascii, out, 16), 0);  // direct pointer
    EXPECT_EQ(out.size(), 3000u);

    // Non-ASCII text has no direct pointer: it must fit the buffer.
    std::string umlauts;
    for (int i = 0; i < 512; ++i) {
        umlauts += "\xC3\xBC";  // 1024 bytes of UTF-8
    }
    auto_cfref<CFStringRef> wide(Utf8(umlauts));
    ASSERT_TRUE(wide);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(wide, out, 1024), 0xFE000009L);
    EXPECT_EQ(out, "");
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(wide, out, 1025), 0);
    EXPECT_EQ(out, umlauts);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(wide), "");
    EXPECT_EQ(CFStringGetLength(wide), 512);

    CFStringRef made = nullptr;
    EXPECT_EQ(CoreFoundationUtils::STDStringToCFString("gr\xC3\xBC\xC3\x9F", made), 0);
    auto_cfref<CFStringRef> held(made);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(held), "gr\xC3\xBC\xC3\x9F");
    // Invalid UTF-8 cannot become a string.
    EXPECT_EQ(CoreFoundationUtils::STDStringToCFString("bad \xFF", made), 0xFE000009L);
    EXPECT_EQ(made, nullptr);
}

TEST(CoreFoundationUtils, NumbersAndData)
{
    ScopedLogCapture capture;
    unsigned int u = 9;
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedInt(nullptr, u), 0xFE000002L);
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(capture.logger().Contains("CFNumberRef is NULL"));
    CFNumberRef n = nullptr;
    EXPECT_EQ(CoreFoundationUtils::ConvertNativeTypeToCFType(42u, n), 0);
    auto_cfref<CFNumberRef> held(n);
    EXPECT_EQ(CoreFoundationUtils::ConvertCFTypeToNativeType(n, u), 0);
    EXPECT_EQ(u, 42u);
    unsigned long ul = 0;
    EXPECT_EQ(CoreFoundationUtils::UnsignedLongToCFNumber(1UL << 40, n), 0);
    held = n;
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedLong(n, ul), 0);
    EXPECT_EQ(ul, 1UL << 40);
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedInt(n, u), 0xFE000009L);  // does not fit an int
    EXPECT_TRUE(capture.logger().Contains("CFNumberGetValue failed"));

    sockaddr_storage ss{};
    auto_cfref<CFDataRef> d128(Bytes(128));
    auto_cfref<CFDataRef> d129(Bytes(129));
    EXPECT_EQ(CoreFoundationUtils::CFDataToSockaddr(d128, ss), 0);
    EXPECT_EQ(CoreFoundationUtils::CFDataToSockaddr(d129, ss), 0xFE000002L);
    EXPECT_EQ(CoreFoundationUtils::CFDataToSockaddr(nullptr, ss), 0xFE000002L);
    int fd = 0;
    for (size_t bad : {3u, 5u}) {
        auto_cfref<CFDataRef> d(Bytes(bad));
        EXPECT_EQ(CoreFoundationUtils::CFDataToSocket(d, fd), 0xFE000002L);
    }
    EXPECT_TRUE(capture.logger().Contains("Data is not of the appropriate size"));
    CFDataRef data = nullptr;
    EXPECT_EQ(CoreFoundationUtils::SocketToCFData(77, data), 0);
    auto_cfref<CFDataRef> sock(data);
    EXPECT_EQ(CoreFoundationUtils::ConvertCFTypeToNativeType(sock.get(), fd), 0);
    EXPECT_EQ(fd, 77);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(CoreFoundationUtils::CFDataToVector(sock, bytes), 0);
    EXPECT_EQ(bytes.size(), 4u);

    data = reinterpret_cast<CFDataRef>(0x1);  // must stay untouched
    EXPECT_EQ(CoreFoundationUtils::VectorToCFData({}, data), 0xFE000002L);
    EXPECT_EQ(data, reinterpret_cast<CFDataRef>(0x1));
    EXPECT_EQ(CoreFoundationUtils::VectorToCFData({1, 2, 3}, data), 0);
    auto_cfref<CFDataRef> three(data);
    EXPECT_EQ(CFDataGetLength(three), 3);
    sockaddr sa{};
    EXPECT_EQ(CoreFoundationUtils::SockaddrToCFData(sa, data), 0);
    auto_cfref<CFDataRef> sixteen(data);
    EXPECT_EQ(CFDataGetLength(sixteen), 16);
}

TEST(CoreFoundationUtils, ErrorText)
{
    EXPECT_EQ(CoreFoundationUtils::CFErrorToString(nullptr), "");
    auto_cfref<CFStringRef> domain(Utf8("com.example.test"));
    auto_cfref<CFErrorRef> error(CFErrorCreate(nullptr, domain, -25300, nullptr));
    std::string text = CoreFoundationUtils::CFErrorToString(error);
    EXPECT_EQ(text.rfind("Error occurred. Domain: com.example.test Code: 0xffffffffffff9d2cDescription: ", 0),
              0u)
        << text;
}

TEST(CoreFoundationUtils, TimeStamps)
{
    ScopedEnv env;
    env.Set("TZ", "UTC");
    tzset();
    auto_cfref<CFStringRef> now;
    auto_cfref<CFStringRef> later;
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(now, nullptr, 0), 0);
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(later, nullptr, 3600), 0);
    std::string text = CoreFoundationUtils::CFStringToSTDString(now);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d:\d\d\d)"))) << text;
    CFComparisonResult result = kCFCompareEqualTo;
    EXPECT_EQ(CoreFoundationUtils::CompareTimeStamps(later, now, result), 0);
    EXPECT_EQ(result, kCFCompareGreaterThan);

    auto_cfref<CFStringRef> a(Utf8("01-02-24 10:00:00:000"));
    auto_cfref<CFStringRef> b(Utf8("01-02-24 09:59:59:999"));
    auto_cfref<CFStringRef> noMillis(Utf8("01-02-24 09:59:59"));
    EXPECT_EQ(CoreFoundationUtils::CompareTimeStamps(a, b, result), 0);
    EXPECT_EQ(result, kCFCompareGreaterThan);
    EXPECT_EQ(CoreFoundationUtils::CompareTimeStamps(b, a, result), 0);
    EXPECT_EQ(result, kCFCompareLessThan);
    EXPECT_EQ(CoreFoundationUtils::CompareTimeStamps(a, a, result), 0);
    EXPECT_EQ(result, kCFCompareEqualTo);
    result = kCFCompareLessThan;
    EXPECT_EQ(CoreFoundationUtils::CompareTimeStamps(a, noMillis, result), 0xFE000004L);
    EXPECT_EQ(result, kCFCompareLessThan);

    // The formatter's text, parsed back, is one hour apart.
    auto_cfref<CFDateFormatterRef> f(
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    auto_cfref<CFStringRef> pattern(Utf8(CoreFoundationUtils::kTimeStampFormat));
    CFDateFormatterSetFormat(f, pattern);
    auto_cfref<CFDateRef> t0(CFDateFormatterCreateDateFromString(nullptr, f, now, nullptr));
    auto_cfref<CFDateRef> t1(CFDateFormatterCreateDateFromString(nullptr, f, later, nullptr));
    ASSERT_TRUE(t0 && t1);
    double diff = CFDateGetAbsoluteTime(t1) - CFDateGetAbsoluteTime(t0);
    EXPECT_GE(diff, 3599.999);
    EXPECT_LT(diff, 3660.0);
    env.Unset("TZ");
}

// Date patterns, read and printed in one fixed zone.
class DatePattern : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.emplace();
        m_env->Set("TZ", "UTC");
        tzset();
    }
    void TearDown() override
    {
        m_env.reset();
        tzset();
    }

    static CFDateRef Read(const std::string& pattern, const std::string& text)
    {
        auto_cfref<CFDateFormatterRef> f(
            CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
        auto_cfref<CFStringRef> p(Utf8(pattern));
        auto_cfref<CFStringRef> t(Utf8(text));
        CFDateFormatterSetFormat(f, p);
        return CFDateFormatterCreateDateFromString(nullptr, f, t, nullptr);
    }

    static std::string Print(const std::string& pattern, CFAbsoluteTime at)
    {
        auto_cfref<CFDateFormatterRef> f(
            CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
        auto_cfref<CFStringRef> p(Utf8(pattern));
        CFDateFormatterSetFormat(f, p);
        auto_cfref<CFStringRef> text(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, f, at));
        return CoreFoundationUtils::CFStringToSTDString(text);
    }

private:
    std::optional<ScopedEnv> m_env;
};

TEST_F(DatePattern, ReadsAndPrintsBack)
{
    struct Case {
        const char* pattern;
        const char* text;
        const char* printed;  // nullptr: the text does not read
    };
    const Case cases[] = {
        // An exact fraction once printed one lower (".3" as "2").
        {"S", "3", "3"},
        {"S", "9", "9"},
        {"ss.SSS", "00.112", "00.112"},
        {"SS", "30", "30"},
        {"MM-dd-yy HH:mm:ss:SSS", "01-02-24 09:59:59:999", "01-02-24 09:59:59:999"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "1901-12-13 20:45:52.007", "1901-12-13 20:45:52.007"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
        // So far out that neighbouring milliseconds share one time: the fraction keeps its digit.
        {"yyyyyy.S", "999999.9", "999999.9"},
        // Further out a time that a date cannot hold to the millisecond is refused, not read as another.
        {"yyyyyy.SSS", "999999.897", nullptr},
        {"yyyyyyyy.S", "39999999.9", nullptr},
        // Digits past the milliseconds are dropped, also on a fraction too long for an int.
        {"SSSS", "1234", "1230"},
        {"SSSSSSSSSS", "9990000000", "9990000000"},
        {"SSSSSSSSSS", "9999999999", "9990000000"},
        // A fraction takes exactly its pattern's digits, as many as it prints.
        {"S", "12", nullptr},
        {"SSS", "12", nullptr},
        // A field longer than an int holds reads while its value fits and is refused past that.
        {"yyyyyyyyyy", "0000002024", "0000002024"},
        {"yyyyyyyyyy-MM", "0000002024-02", "0000002024-02"},
        {"yyyyyyyyyy", "9999999999", nullptr},
        {"yyyyyyyyyy", "2147483648", nullptr},
        {"MMMMMMMMMMMM", "999999999999", nullptr},
        {"ssssssssss", "4294967296", nullptr},
    };
    for (const Case& c : cases) {
        auto_cfref<CFDateRef> date(Read(c.pattern, c.text));
        if (c.printed == nullptr) {
            EXPECT_FALSE(date) << c.pattern << " " << c.text;
            continue;
        }
        ASSERT_TRUE(date) << c.pattern << " " << c.text;
        EXPECT_EQ(Print(c.pattern, CFDateGetAbsoluteTime(date)), c.printed) << c.pattern << " " << c.text;
    }
}

TEST_F(DatePattern, EveryMillisecondPrintsBack)
{
    // Before 1970, near 2001 and far from it, where a double's step is coarsest.
    for (const char* second : {"1960-06-15 08:30:00", "2001-01-01 00:00:00", "9999-12-31 23:59:59"}) {
        for (int ms = 0; ms < 1000; ++ms) {
            char text[40];
            snprintf(text, sizeof(text), "%s.%03d", second, ms);
            auto_cfref<CFDateRef> date(Read("yyyy-MM-dd HH:mm:ss.SSS", text));
            ASSERT_TRUE(date) << text;
            ASSERT_EQ(Print("yyyy-MM-dd HH:mm:ss.SSS", CFDateGetAbsoluteTime(date)), text);
        }
    }
}

TEST_F(DatePattern, ClockFractionsTruncate)
{
    struct Case {
        CFAbsoluteTime at;
        const char* pattern;
        const char* printed;
    };
    const Case cases[] = {
        {0.1239, "ss.SSS", "00.123"},  {0.1239, "ss.S", "00.1"},     {0.9999, "ss.SSS", "00.999"},
        {-0.0001, "ss.SSS", "59.999"}, {1.5e-9, "ss.SSS", "00.000"}, {0.0, "ss.SSSS", "00.0000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Print(c.pattern, c.at), c.printed) << c.at << " " << c.pattern;
    }
}

TEST(CoreFoundationUtils, StringListToArray)
{
    auto_cfref<CFMutableArrayRef> array;
    EXPECT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({}, array), 0xFE000002L);
    EXPECT_FALSE(array);
    EXPECT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({"a", "b\xC3\xA4"}, array), 0);
    ASSERT_EQ(CFArrayGetCount(array), 2);
    EXPECT_EQ(
        CoreFoundationUtils::CFStringToSTDString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, 1))),
        "b\xC3\xA4");
    EXPECT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({"ok", "bad\xFF"}, array), 0xFE000004L);
    EXPECT_EQ(CFArrayGetCount(array), 1);  // what was built so far stays
}

struct LocaleCase {
    const char* lcAll;
    const char* lang;
    const char* expected;
};

class LangCode : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LangCode, FromTheEnvironment)
{
    ScopedEnv env;
    env.Set("LC_ALL", GetParam().lcAll);
    env.Unset("LC_MESSAGES");
    env.Set("LANG", GetParam().lang);
    std::string code = "stale";
    EXPECT_EQ(CoreFoundationUtils::GetLangCode(code), 0);
    EXPECT_EQ(code, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LangCode,
                         ::testing::Values(LocaleCase{"de", "fr_FR.UTF-8", "de"},
                                           LocaleCase{"de_CH.UTF-8@euro", "", "de-ch"},
                                           LocaleCase{"", "fr_CA.UTF-8", "fr-ca"},
                                           LocaleCase{"", "C", "en-us"}, LocaleCase{"", "", "en-us"},
                                           LocaleCase{"POSIX", "de_DE", "en-us"}));

TEST(CoreFoundationUtils, PreferredLanguage)
{
    ScopedEnv env;
    env.Set("LANGUAGE", "C:fr_CA.UTF-8:de");
    auto_cfref<CFStringRef> first;
    EXPECT_EQ(CoreFoundationUtils::GetPreferredLanguage(first), 0);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(first), "fr-CA");
    env.Unset("LANGUAGE");
    env.Set("LANG", "C");
    ScopedLogCapture capture;
    EXPECT_EQ(CoreFoundationUtils::GetPreferredLanguage(first), 0xFE000009L);
    EXPECT_TRUE(capture.logger().Contains("PreferredLanguages array is empty"));
}

TEST(CoreFoundationUtils, ServerAddressField)
{
    std::string host, user = "u0", password = "p0";
    auto_cfref<CFStringRef> full(Utf8("x ipsec://alice:s3cret@vpn.example.com"));
    EXPECT_EQ(CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(full, host, user, password), 0);
    EXPECT_EQ(host, "vpn.example.com");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s3cret");

    user = "u0";
    password = "p0";
    auto_cfref<CFStringRef> hostOnly(Utf8("ipsec://gw.example.com"));
    EXPECT_EQ(CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(hostOnly, host, user, password),
              0);
    EXPECT_EQ(host, "gw.example.com");
    EXPECT_EQ(user, "u0");
    EXPECT_EQ(password, "p0");

    auto_cfref<CFStringRef> userOnly(Utf8("ipsec://bob@h"));
    EXPECT_EQ(CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(userOnly, host, user, password),
              0);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "p0");

    ScopedLogCapture capture;
    auto_cfref<CFStringRef> other(Utf8("https://carol:pw@h"));
    EXPECT_EQ(CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(other, host, user, password),
              0xFE000009L);
    EXPECT_FALSE(capture.logger().Contains("carol:pw"));  // the field may carry a password
}

TEST(CoreFoundationUtils, PropertyListFilesAgainstPython)
{
    ScopedTempDir dir;
    // Written by Python's plistlib, read by us.
    std::string script = R"(import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f: target = f.read().decode()
plistlib.dump({'Name': 'gr\u00fc\u00df & <x>', 'Count': 42, 'Ratio': 0.5, 'On': True, 'Off': False,
               'Blob': b'\x00\x01\xff', 'List': ['a', 7, {'k': 'v'}],
               'When': datetime.datetime(2024, 1, 2, 3, 4, 5)}, open(target, 'wb'))
print('ok')
)";
    std::string pyFile = dir.file("python.plist");
    ASSERT_EQ(pyjudge::Run(script, pyFile), std::vector<std::string>{"ok"});
    CFDictionaryRef raw = nullptr;
    ASSERT_EQ(CoreFoundationUtils::ParseFileToDict(pyFile, raw), 0);
    auto_cfref<CFDictionaryRef> dict(raw);
    auto get = [&](const char* key) { return CFDictionaryGetValue(dict, CFLiteMakeConstantString(key)); };
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(static_cast<CFStringRef>(get("Name"))),
              "gr\xC3\xBC\xC3\x9F & <x>");
    unsigned int count = 0;
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedInt(static_cast<CFNumberRef>(get("Count")), count), 0);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(get("On"), static_cast<CFTypeRef>(kCFBooleanTrue));
    EXPECT_EQ(get("Off"), static_cast<CFTypeRef>(kCFBooleanFalse));
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(get("Blob"))), 3);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(get("List"))), 3);
    EXPECT_EQ(CFGetTypeID(get("When")), CFDateGetTypeID());

    // Written back by us, read by plistlib: the same content.
    std::string ours = dir.file("ours.plist");
    ASSERT_EQ(CoreFoundationUtils::WriteDictionaryToFile(ours, dict), 0);
    std::string check = R"(import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f: path = f.read().decode()
d = plistlib.load(open(path, 'rb'))
print(d['Name'] == 'gr\u00fc\u00df & <x>', d['Count'], d['Ratio'], d['On'], d['Off'], d['Blob'].hex(),
      d['List'], d['When'] == datetime.datetime(2024, 1, 2, 3, 4, 5))
)";
    EXPECT_EQ(pyjudge::Run(check, ours),
              std::vector<std::string>{"True 42 0.5 True False 0001ff ['a', 7, {'k': 'v'}] True"});

    // Refusals.
    ScopedLogCapture capture;
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict("", raw), 0xFE000002L);
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("missing.plist"), raw), 0xFE000009L);
    EXPECT_TRUE(
        capture.logger().Contains("CFURLCreateDataAndPropertiesFromResource returned with error code: 2"));
    ASSERT_TRUE(WriteFileBytes(dir.file("array.plist"),
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"));
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("array.plist"), raw), 0xFE000009L);
    EXPECT_TRUE(capture.logger().Contains("Unexpect plist type."));
    ASSERT_TRUE(WriteFileBytes(dir.file("broken.plist"), "<plist><dict><key>a</key></dict>"));
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("broken.plist"), raw), 0xFE000009L);
    EXPECT_TRUE(capture.logger().Contains("CFPropertyListCreateFromXMLData returned with error: "));
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile(ours, nullptr), 0xFE000002L);
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile(dir.file("no/such/dir.plist"), dict), 0xFE000009L);

    bool exists = false;
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath(ours, exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath(dir.file("missing"), exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(capture.logger().Contains("CFURLResourceIsReachable error:Error occurred. Domain: "));
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath("", exists), 0xFE000002L);
}

TEST(CoreFoundationLite, PropertyListParserLoadsNothingFromOutside)
{
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("secret"), "TOPSECRET"));
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" +
                      dir.file("secret") +
                      "\">]>\n<plist version=\"1.0\"><dict><key>k</key><string>&x;</string></dict></plist>";
    auto_cfref<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(xml.data()),
                                            static_cast<CFIndex>(xml.size())));
    CFStringRef error = nullptr;
    auto_cfref<CFTypeRef> plist(
        CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, &error));
    auto_cfref<CFStringRef> heldError(error);
    if (plist) {
        CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("k"));
        EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(static_cast<CFStringRef>(value)).find("TOPSECRET"),
                  std::string::npos);
    }
}
