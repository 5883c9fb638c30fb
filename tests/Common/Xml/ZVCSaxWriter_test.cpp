#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/Xml/XmlParser.h"
#include "Common/Xml/ZVCSaxWriter.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/ScopedSignal.h"
#include "support/ScopedTempDir.h"
#include "support/XmlLint.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Collects each element's whole text and attributes, keyed by position.
class ValueSink : public XmlMgr {
public:
    void addElement(const std::string&) override { texts.emplace_back(), open.push_back(texts.size() - 1); }
    void endElement(const std::string&) override { open.pop_back(); }
    void setElementValue(const std::string& text) override { texts[open.back()] += text; }
    void addAttribute(const std::string&, const std::string& value) override { attributes.push_back(value); }
    std::vector<std::string> texts;
    std::vector<std::string> attributes;
    std::vector<size_t> open;
};

std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST(ZVCSaxWriter, LaysOutTheDocumentAndWrapsOnlyMarkupInCdata)
{
    XmlAttributeList rootA = {{"a", "1"}};
    struct Case {
        const XmlAttributeList* rootAttributes;
        std::vector<std::pair<std::string, std::string>> children;  // element, text; "" element = bare text
        std::string expected;
    } cases[] = {
        {nullptr, {{"c", "t"}}, "\n<R>\n<c>t</c>\n</R>\n"},
        {&rootA, {{"c", "t"}}, "\n<R a=\"1\">\n<c>t</c>\n</R>\n"},
        {nullptr, {{"c", ""}}, "\n<R>\n<c></c>\n</R>\n"},
        {nullptr, {{"c", "a<b"}}, "\n<R>\n<c><![CDATA[a<b]]></c>\n</R>\n"},
        {nullptr, {{"c", "x]]>y&"}}, "\n<R>\n<c><![CDATA[x]]]]><![CDATA[>y&]]></c>\n</R>\n"},
        {nullptr, {{"c", "a>b \"q\" 'p'"}}, "\n<R>\n<c>a>b \"q\" 'p'</c>\n</R>\n"},
        // "]]>" may not stand in plain text: wrapped although no "<" or "&".
        {nullptr, {{"c", "x]]>y"}}, "\n<R>\n<c><![CDATA[x]]]]><![CDATA[>y]]></c>\n</R>\n"},
        // Carriage returns survive only as references.
        {nullptr, {{"c", "a\r\n<&>]]>"}}, "\n<R>\n<c>a&#13;\n&lt;&amp;&gt;]]&gt;</c>\n</R>\n"},
    };
    for (const Case& c : cases) {
        ZVCSaxWriter writer("", "", "R");
        EXPECT_EQ(writer.startDocument(c.rootAttributes), 0);
        for (const auto& child : c.children) {
            EXPECT_EQ(writer.startElement(child.first, nullptr), 0);
            EXPECT_EQ(writer.characters(child.second), 0);
            EXPECT_EQ(writer.endElement(child.first), 0);
        }
        EXPECT_EQ(writer.endDocument(), 0);
        EXPECT_EQ(writer.getDocument(), kDecl + c.expected);
        EXPECT_TRUE(judge::XmlWellFormed(writer.getDocument())) << writer.getDocument();
    }

    ZVCSaxWriter nested("", "", "R");
    nested.startDocument(nullptr);
    nested.startElement("outer", nullptr);
    nested.startElement("inner", nullptr);
    nested.characters("x");
    nested.endElement("inner");
    nested.endElement("outer");
    nested.endDocument();
    EXPECT_EQ(nested.getDocument(), kDecl + "\n<R>\n<outer>\n<inner>x</inner></outer>\n</R>\n");

    // Restarting wipes the earlier text.
    nested.startDocument(nullptr);
    nested.endDocument();
    EXPECT_EQ(nested.getDocument(), kDecl + "\n<R>\n</R>\n");
}

// Whatever the values hold, the document is well formed and gives them back,
// to xmllint and to our own parser alike.
TEST(ZVCSaxWriter, ValuesSurviveARoundTripThroughXmllintAndTheParser)
{
    const std::vector<std::string> values = {
        "<",
        "&",
        "]]>",
        "\"",
        "'",
        ">",
        "a&b<c>d\"e'f]]>g",
        "]]]]>>",
        "<![CDATA[x]]>",
        "&amp;",
        "&#60;",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "tab\tline\nfeed",
        "  spaced  ",
        "",
    };
    ZVCSaxWriter writer("", "", "r");
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    std::vector<std::string> expressions;
    for (size_t i = 0; i < values.size(); ++i) {
        XmlAttributeList attributes = {{"v", values[i]}, {"w", values[i] + "\r"}};
        ASSERT_EQ(writer.startElement("e", &attributes), 0);
        ASSERT_EQ(writer.characters(values[i]), 0);
        ASSERT_EQ(writer.endElement("e"), 0);
        std::string at = "/r/e[" + std::to_string(i + 1) + "]";
        expressions.push_back(at);
        expressions.push_back(at + "/@v");
        expressions.push_back(at + "/@w");
    }
    ASSERT_EQ(writer.endDocument(), 0);
    const std::string document = writer.getDocument();
    ASSERT_TRUE(judge::XmlWellFormed(document)) << document;

    std::vector<std::string> judged = judge::XmlXPathStrings(document, expressions);
    ValueSink sink;
    ASSERT_EQ(XmlParser(&sink).parseXml(document), 0);
    ASSERT_EQ(sink.texts.size(), values.size() + 1);
    ASSERT_EQ(sink.attributes.size(), 2 * values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(judged[3 * i], values[i]) << i;
        EXPECT_EQ(judged[3 * i + 1], values[i]) << i;
        EXPECT_EQ(judged[3 * i + 2], values[i] + "\r") << i;
        EXPECT_EQ(sink.texts[i + 1], values[i]) << i;
        EXPECT_EQ(sink.attributes[2 * i], values[i]) << i;
        EXPECT_EQ(sink.attributes[2 * i + 1], values[i] + "\r") << i;
    }
}

TEST(ZVCSaxWriter, RefusesWhatXmlCannotCarryAndThenWritesNothing)
{
    ScopedLogCapture log;
    ScopedTempDir dir;
    const std::string path = dir.file("prefs.xml");
    ASSERT_TRUE(WriteFileBytes(path, "old"));
    struct Case {
        const char* what;
        std::string element;
        std::string attributeName;
        std::string attributeValue;
        std::string text;
    } cases[] = {
        {"control character in text", "e", "a", "v", std::string("x\x01y")},
        {"escape in text", "e", "a", "v", "\x1b[31m"},
        {"broken UTF-8 in text", "e", "a", "v", "\xc3("},
        {"overlong UTF-8", "e", "a", "v", "\xc0\xbc"},
        {"surrogate", "e", "a", "v", "\xed\xa0\x80"},
        {"non-character", "e", "a", "v", "\xef\xbf\xbe"},
        {"control character in a value", "e", "a", "\x0b", "t"},
        {"name with a blank", "a b", "a", "v", "t"},
        {"name starting with a digit", "1e", "a", "v", "t"},
        {"markup in a name", "e><x", "a", "v", "t"},
        {"empty name", "", "a", "v", "t"},
        {"attribute name with a quote", "e", "a\"", "v", "t"},
        {"attribute name with '='", "e", "a=b", "v", "t"},
    };
    for (const Case& c : cases) {
        ZVCSaxWriter writer(dir.path() + "/", "prefs.xml", "r");
        XmlAttributeList attributes = {{c.attributeName, c.attributeValue}};
        long started = writer.startDocument(nullptr);
        long element = writer.startElement(c.element, &attributes);
        long text = writer.characters(c.text);
        writer.endElement("e");
        writer.endDocument();
        EXPECT_EQ(started, 0) << c.what;
        EXPECT_TRUE(element == GLOBAL_ERROR_UNEXPECTED || text == GLOBAL_ERROR_UNEXPECTED) << c.what;
        EXPECT_EQ(writer.getDocument(), "") << c.what;
        EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED) << c.what;
        EXPECT_EQ(ReadFileBytes(path), "old") << c.what;
    }
    EXPECT_TRUE(log.logger().Contains("the document is refused"));

    // Non-ASCII names are fine; a restart clears the refusal.
    ZVCSaxWriter writer("", "", "r");
    EXPECT_EQ(writer.startElement("1bad", nullptr), GLOBAL_ERROR_UNEXPECTED);
    writer.startDocument(nullptr);
    EXPECT_EQ(writer.startElement("\xc3\xa9l\xc3\xa9ment-1.x:y", nullptr), 0);
    writer.endElement("\xc3\xa9l\xc3\xa9ment-1.x:y");
    writer.endDocument();
    EXPECT_TRUE(judge::XmlWellFormed(writer.getDocument()));
}

TEST(ZVCSaxWriter, WriteDocumentReplacesTheFileAndCreatesItsDirectory)
{
    ScopedTempDir dir;
    const std::string nested = dir.path() + "/a/b/";
    ZVCSaxWriter writer(nested, "f.xml", "r");
    writer.startDocument(nullptr);
    writer.characters("one");
    writer.endDocument();
    mode_t previous = umask(027);
    EXPECT_EQ(writer.writeDocument(), 0);
    umask(previous);
    EXPECT_EQ(ReadFileBytes(nested + "f.xml"), writer.getDocument());
    struct stat info {};
    ASSERT_EQ(stat((nested + "f.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    writer.startDocument(nullptr);
    writer.characters("two");
    writer.endDocument();
    EXPECT_EQ(writer.writeDocument(), 0);
    EXPECT_EQ(ReadFileBytes(nested + "f.xml"), writer.getDocument());
    EXPECT_EQ(listing(nested), std::vector<std::string>{"f.xml"});

    // Without a trailing "/" the file lands beside the directory.
    ZVCSaxWriter beside(dir.path() + "/a", "f.xml", "r");
    beside.startDocument(nullptr);
    beside.endDocument();
    EXPECT_EQ(beside.writeDocument(), 0);
    EXPECT_EQ(ReadFileBytes(dir.path() + "/af.xml"), beside.getDocument());

    ScopedLogCapture log;
    ZVCSaxWriter relative("relative/dir/", "f.xml", "r");
    relative.startDocument(nullptr);
    relative.endDocument();
    EXPECT_EQ(relative.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.logger().Contains("Error creating needed directory"));
}

// A rewrite keeps the file's mode and owner (a private preference file must
// not come back readable by everyone); a new file gets the mode asked for,
// less the umask. coreutils' stat judges.
TEST(ZVCSaxWriter, RewriteKeepsModeAndOwnerAndNewFilesTakeTheirMode)
{
    struct Case {
        const char* what;
        bool existing;
        mode_t oldMode;
        uid_t oldOwner;  // 0: the writer's own
        mode_t newFileMode;
        const char* expected;  // "mode uid:gid" as stat prints it
    } cases[] = {
        {"private file stays private", true, 0600, 0, 0666, "600 0:0"},
        {"group-readable file keeps its mode", true, 0640, 0, 0600, "640 0:0"},
        {"another user's file stays theirs", true, 0600, 65534, 0666, "600 65534:65534"},
        {"new file, default mode", false, 0, 0, 0666, "644 0:0"},
        {"new private file", false, 0, 0, 0600, "600 0:0"},
    };
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ScopedTempDir dir;
    const std::string path = dir.file("prefs.xml");
    const mode_t previous = umask(022);
    for (const Case& c : cases) {
        ::unlink(path.c_str());
        if (c.existing) {
            ASSERT_TRUE(WriteFileBytes(path, "old")) << c.what;
            ASSERT_EQ(chown(path.c_str(), c.oldOwner, c.oldOwner), 0) << c.what;
            ASSERT_EQ(chmod(path.c_str(), c.oldMode), 0) << c.what;
        }
        ZVCSaxWriter writer(dir.path() + "/", "prefs.xml", "r");
        writer.setNewFileMode(c.newFileMode);
        writer.startDocument(nullptr);
        writer.characters("new");
        writer.endDocument();
        EXPECT_EQ(writer.writeDocument(), 0) << c.what;
        EXPECT_EQ(ReadFileBytes(path), writer.getDocument()) << c.what;
        judge::Result shown = judge::Run({"stat", "-c", "%a %u:%g", path}, "");
        EXPECT_EQ(shown.out, std::string(c.expected) + "\n") << c.what;
    }
    umask(previous);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"prefs.xml"});
}

// A write that fails part-way, or a rename that cannot happen, leaves the old
// file whole and no temporary file behind.
TEST(ZVCSaxWriter, FailedWriteLeavesTheOldFileWhole)
{
    ScopedLogCapture log;
    ScopedTempDir dir;
    const std::string path = dir.file("prefs.xml");
    const std::string old = kDecl + "\n<r>\n<old>kept</old>\n</r>\n";
    ASSERT_TRUE(WriteFileBytes(path, old));

    ZVCSaxWriter writer(dir.path() + "/", "prefs.xml", "r");
    writer.startDocument(nullptr);
    writer.startElement("big", nullptr);
    writer.characters(std::string(64 * 1024, 'x'));
    writer.endElement("big");
    writer.endDocument();

    // The file-size limit makes the kernel refuse the write past 4 KB.
    long result = 0;
    {
        ScopedFileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        result = writer.writeDocument();
    }

    EXPECT_EQ(result, GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"prefs.xml"});
    EXPECT_TRUE(log.logger().Contains("File too large"));

    // The target is a directory: the rename fails.
    ASSERT_EQ(mkdir(dir.file("taken.xml").c_str(), 0700), 0);
    ZVCSaxWriter blocked(dir.path() + "/", "taken.xml", "r");
    blocked.startDocument(nullptr);
    blocked.endDocument();
    EXPECT_EQ(blocked.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(listing(dir.path()).size(), 2u);
}
