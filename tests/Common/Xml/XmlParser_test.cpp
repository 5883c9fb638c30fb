#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Xml/XmlParser.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"

namespace {

// Writes every event as one line: "<name", "@name=value", "'text", ">name".
class RecordingSink : public XmlMgr {
public:
    void addElement(const std::string& name) override { events.push_back("<" + name); }
    void endElement(const std::string& name) override { events.push_back(">" + name); }
    void setElementValue(const std::string& text) override { events.push_back("'" + text); }
    void addAttribute(const std::string& name, const std::string& value) override
    {
        events.push_back("@" + name + "=" + value);
    }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

}  // namespace

TEST(XmlParser, SourcesWithNothingToParseFailWithoutAnyEvent)
{
    for (const std::string& source : {std::string(), std::string(" \t\r\n \n"), std::string("\0<a/>", 5)}) {
        RecordingSink sink;
        XmlParser parser(&sink);
        EXPECT_EQ(parser.parseXml(source), GLOBAL_ERROR_UNEXPECTED);
        EXPECT_EQ(parser.parseFile(source), GLOBAL_ERROR_UNEXPECTED);
        EXPECT_TRUE(sink.events.empty());
    }
    ScopedLogCapture log;
    XmlParser orphan(nullptr);
    EXPECT_EQ(orphan.parseXml("<a/>"), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.logger().Contains("XML Manager not provided"));
}

TEST(XmlParser, DeliversEventsInDocumentOrderAndCharacterDataInPieces)
{
    struct Case {
        const char* xml;
        Events expected;
    } cases[] = {
        {"<e b=\"2\" a=\"1\">text</e>", {"<e", "@b=2", "@a=1", "'text", ">e"}},
        // Predefined entities and character references split the text.
        {"<e>fish &amp; chips</e>", {"<e", "'fish ", "'&", "' chips", ">e"}},
        {"<e>&lt;&#65;&quot;</e>", {"<e", "'<", "'A", "'\"", ">e"}},
        // CDATA arrives as plain character data, markers gone.
        {"<e><![CDATA[<b>&amp;</b>]]></e>", {"<e", "'<b>&amp;</b>", ">e"}},
        // Whitespace between children is delivered too.
        {"<r>\n  <c/>\n</r>", {"<r", "'\n  ", "<c", ">c", "'\n", ">r"}},
        // Namespaces are plain attributes, prefixed names arrive whole.
        {"<p:r xmlns=\"u\" xmlns:xsi=\"w\" xsi:schemaLocation=\"u s\"/>",
         {"<p:r", "@xmlns=u", "@xmlns:xsi=w", "@xsi:schemaLocation=u s", ">p:r"}},
        // Attribute values come back with references replaced ("&amp;" too,
        // which libxml2 would otherwise hand over as "&#38;").
        {"<e v=\"&lt;&amp;&gt;&quot;&apos;\"/>", {"<e", "@v=<&>\"'", ">e"}},
        // Each text is exactly its own, whatever longer one came before it.
        {"<long-element-name first-attribute=\"a value well past sixteen bytes\" b=\"2\">"
         "text well past sixteen bytes<i>s</i></long-element-name>",
         {"<long-element-name", "@first-attribute=a value well past sixteen bytes", "@b=2",
          "'text well past sixteen bytes", "<i", "'s", ">i", ">long-element-name"}},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        EXPECT_EQ(XmlParser(&sink).parseXml(c.xml), 0) << c.xml;
        EXPECT_EQ(sink.events, c.expected) << c.xml;
    }
}

// Many distinct element names, nested and repeated in changing orders:
// every start and end tag carries its own name, however many came between.
TEST(XmlParser, ElementNamesArriveExactAmongManyOthers)
{
    std::string xml = "<root>";
    Events expected{"<root"};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) {
            int outer = (i * (round + 7)) % 40;
            int inner = (outer + round + 1) % 40;
            std::string a = "n" + std::to_string(outer);
            std::string b = "n" + std::to_string(inner) + (round == 1 ? "x" : "");
            xml += "<" + a + "><" + b + "/></" + a + ">";
            expected.insert(expected.end(), {"<" + a, "<" + b, ">" + b, ">" + a});
        }
    }
    xml += "</root>";
    expected.push_back(">root");
    RecordingSink fromText;
    EXPECT_EQ(XmlParser(&fromText).parseXml(xml), 0);
    EXPECT_EQ(fromText.events, expected);
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("names.xml"), xml));
    RecordingSink fromFile;
    EXPECT_EQ(XmlParser(&fromFile).parseFile(dir.file("names.xml")), 0);
    EXPECT_EQ(fromFile.events, expected);
}

TEST(XmlParser, LeadingBlanksPassInTextButNotInAFile)
{
    const std::string xml = "\n\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?><a>x</a>";
    RecordingSink fromText;
    EXPECT_EQ(XmlParser(&fromText).parseXml(xml), 0);
    EXPECT_EQ(fromText.events, (Events{"<a", "'x", ">a"}));

    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f.xml"), xml));
    RecordingSink blankFile;
    EXPECT_EQ(XmlParser(&blankFile).parseFile(dir.file("f.xml")), GLOBAL_ERROR_UNEXPECTED);

    ASSERT_TRUE(WriteFileBytes(dir.file("g.xml"), xml.substr(4)));
    RecordingSink fromFile;
    EXPECT_EQ(XmlParser(&fromFile).parseFile(dir.file("g.xml")), 0);
    EXPECT_EQ(fromFile.events, (Events{"<a", "'x", ">a"}));
}

TEST(XmlParser, MalformedDocumentKeepsEarlierEventsAndFails)
{
    ScopedLogCapture log;
    RecordingSink sink;
    EXPECT_EQ(XmlParser(&sink).parseXml("<a><b></a>"), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(sink.events, (Events{"<a", "<b"}));
    EXPECT_TRUE(log.logger().Contains("xml errorCB: "));
    EXPECT_TRUE(log.logger().Contains("xmlParseDocument"));

    // Text is parsed only up to a NUL byte.
    RecordingSink cut;
    EXPECT_EQ(XmlParser(&cut).parseXml(std::string("<a>x</a>\0<b/>", 13)), 0);
    EXPECT_EQ(cut.events, (Events{"<a", "'x", ">a"}));
}

TEST(XmlParser, FilesThatCannotBeReadAreRefused)
{
    ScopedTempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("missing.xml"), dir.path(), dir.file("fifo")}) {
        RecordingSink sink;
        EXPECT_EQ(XmlParser(&sink).parseFile(path), GLOBAL_ERROR_UNEXPECTED) << path;
        EXPECT_TRUE(sink.events.empty());
    }
    // An empty file is no document: no parser context is made for it.
    ASSERT_TRUE(WriteFileBytes(dir.file("empty.xml"), ""));
    ScopedLogCapture log;
    RecordingSink sink;
    EXPECT_EQ(XmlParser(&sink).parseFile(dir.file("empty.xml")), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(log.logger().Contains("xmlCreateFileParserCtxt"));
}

// A file is read in pieces: what spans their borders arrives whole, a
// character of several bytes and one converted from another encoding (the
// file written by iconv) included.
TEST(XmlParser, LargeFilesArriveIntact)
{
    ASSERT_TRUE(judge::Available("iconv"));
    for (const std::string encoding : {"UTF-8", "ISO-8859-1", "UTF-16"}) {
        SCOPED_TRACE(encoding);
        std::string xml = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><list>";
        std::vector<std::string> expected;
        for (int i = 0; i < 20000; ++i) {
            std::string value = "value number " + std::to_string(i) + " Z\xC3\xBCrich";
            xml += "<e n=\"" + std::to_string(i) + "\">" + value + "</e>";
            expected.push_back(value);
        }
        xml += "</list>";
        judge::Result encoded = judge::Run({"iconv", "-f", "UTF-8", "-t", encoding}, xml);
        ASSERT_EQ(encoded.exitStatus, 0);
        ScopedTempDir dir;
        ASSERT_TRUE(WriteFileBytes(dir.file("large.xml"), encoded.out));
        RecordingSink sink;
        ASSERT_EQ(XmlParser(&sink).parseFile(dir.file("large.xml")), 0);
        std::vector<std::string> texts;
        std::string text;
        for (const std::string& event : sink.events) {
            if (event[0] == '\'') {
                text += event.substr(1);
            } else if (event[0] == '>' && event != ">list") {
                texts.push_back(text);
                text.clear();
            }
        }
        EXPECT_EQ(texts, expected);
        EXPECT_NE(std::find(sink.events.begin(), sink.events.end(), "@n=19999"), sink.events.end());
    }
}

TEST(XmlParser, DocumentsDeclaringEntitiesOrReachingOutsideAreRefused)
{
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("secret.txt"), "SECRET"));
    ASSERT_TRUE(WriteFileBytes(dir.file("outer.dtd"), "<!ENTITY leak \"SECRET\">"));
    std::string laughs = "<!DOCTYPE r [<!ENTITY a \"" + std::string(40, 'a') + "\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        laughs += "<!ENTITY " + std::string(1, c) + " \"";
        for (int i = 0; i < 10; ++i) {
            laughs += "&" + std::string(1, static_cast<char>(c - 1)) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><r>&k;</r>";
    const std::string documents[] = {
        laughs,
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + dir.file("secret.txt") + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dir.file("outer.dtd") + "\"> %p;]><r>&leak;</r>",
        "<!DOCTYPE r SYSTEM \"file://" + dir.file("outer.dtd") + "\"><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY u SYSTEM \"x\" NDATA n>]><r/>",
        "<r>&undeclared;</r>",
    };
    for (const std::string& xml : documents) {
        RecordingSink sink;
        EXPECT_EQ(XmlParser(&sink).parseXml(xml), GLOBAL_ERROR_UNEXPECTED) << xml;
        for (const std::string& event : sink.events) {
            EXPECT_EQ(event.find("SECRET"), std::string::npos) << xml;
            EXPECT_LT(event.size(), 1000u) << xml;
        }
    }
    // A plain internal subset without entities is still fine.
    RecordingSink sink;
    EXPECT_EQ(XmlParser(&sink).parseXml("<!DOCTYPE r [<!ELEMENT r ANY>]><r>x</r>"), 0);
    EXPECT_EQ(sink.events, (Events{"<r", "'x", ">r"}));
}

TEST(XmlParser, SizeAndNestingAreBounded)
{
    std::string deep;
    for (int i = 0; i < ZVCSaxParser::kMaxNestingDepth; ++i) {
        deep += "<a>";
    }
    std::string closing;
    for (int i = 0; i < ZVCSaxParser::kMaxNestingDepth; ++i) {
        closing += "</a>";
    }
    RecordingSink atBound;
    EXPECT_EQ(XmlParser(&atBound).parseXml(deep + closing), 0);
    RecordingSink beyond;
    EXPECT_EQ(XmlParser(&beyond).parseXml(deep + "<a></a>" + closing), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(beyond.events.size(), static_cast<size_t>(ZVCSaxParser::kMaxNestingDepth));

    const std::string big = "<a>" + std::string(ZVCSaxParser::kMaxDocumentBytes, 'x') + "</a>";
    RecordingSink text;
    EXPECT_EQ(XmlParser(&text).parseXml(big), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(text.events.empty());
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("big.xml"), big));
    RecordingSink file;
    EXPECT_EQ(XmlParser(&file).parseFile(dir.file("big.xml")), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(file.events.empty());
}

// A small compressed file must not turn into a large document.
TEST(XmlParser, CompressedFilesAreNotInflated)
{
    ASSERT_TRUE(judge::Available("gzip"));
    const std::string xml = "<a>" + std::string(1 << 20, 'x') + "</a>";
    judge::Result gz = judge::Run({"gzip", "-c"}, xml);
    ASSERT_EQ(gz.exitStatus, 0);
    ASSERT_LT(gz.out.size(), 40u * 1024);
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("policy.xml"), gz.out));
    RecordingSink sink;
    EXPECT_EQ(XmlParser(&sink).parseFile(dir.file("policy.xml")), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(sink.events.empty());
}
