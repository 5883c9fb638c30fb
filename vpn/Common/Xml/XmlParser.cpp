#include "Common/Xml/XmlParser.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureString.h"
#include "include/ResultCodes.h"

XmlParser::XmlParser(XmlMgr* sink) : m_pSink(sink) {}

long XmlParser::parseXml(const std::string& xml, bool unused)
{
    return invokeParser(xml, unused, XmlParserInput_Text);
}

long XmlParser::parseFile(const std::string& path, bool unused)
{
    return invokeParser(path, unused, XmlParserInput_File);
}

long XmlParser::invokeParser(const std::string& source, bool /*unused*/, XmlParserInputType type)
{
    if (m_pSink == nullptr) {
        APPLOG_DEBUG('E', "XML Manager not provided");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Gateway replies carry session tokens: the working copy is wiped.
    std::string copy(source.c_str());
    ZVCSaxParser parser(m_pSink);
    long result = parser.startParser(copy, type);
    SecureString<std::string>::Reset(copy);
    return result;
}
