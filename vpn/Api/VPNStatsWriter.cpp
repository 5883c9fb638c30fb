/*
 * Turns a private copy of the connection statistics into text and delivers it either as one log
 * message or as a text file. An empty path selects the log, which gets the short printout; any
 * other path gets the full printout followed by the system version and the output of two shell
 * commands. Both routes build the text in a string stream and check that stream before anything is
 * delivered. Results are numeric codes, with 0 for success, and failures are logged where they are
 * detected.
 */
#include "Api/VPNStatsWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/CommandShell.h"
#include "Common/Utility/FilePtr.h"
#include "Common/Utility/OSVersion.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "include/ResultCodes.h"

namespace {

// "Velmora Keystrand Farreach Client Statistics at Disconnect:\n\n %s"
const Logging::MessageID MID_ZVCAPI_I_GUI_STATS_CACHED = 3027;

const char* const kExportIndent = "    ";
const char* const kInterfacesCommand = "/sbin/ifconfig -a";
const char* const kRoutesCommand = "netstat -nr";

// Reaching the end of the stream alone does not count as a failure.
bool StreamFailed(const std::stringstream& stream) { return stream.fail() || stream.bad(); }

}  // namespace

// The member is default-constructed and then assigned, so the copy depends on the assignment
// operator of VPNStats, not on its copy constructor.
VPNStatsWriter::VPNStatsWriter(VPNStats& stats) { m_stats = stats; }

VPNStatsWriter::~VPNStatsWriter() {}

long VPNStatsWriter::ExportStats(const std::string& path)
{
    if (path.empty()) {
        return ExportStatisticsToEventViewer();
    }
    return ExportStatisticsToFile(path);
}

long VPNStatsWriter::ExportStatisticsToEventViewer()
{
    std::string notAvailable;
    MsgCatalog::getMessage(UITranslator::NotAvailable.c_str(), notAvailable);
    // One unavailable counter is enough to skip the log message. The comparison is with the
    // catalog's text for the placeholder, and the 0 returned looks the same to the caller as a
    // logged export.
    if (m_stats.getStatValue(VPNStats::BytesSent) == notAvailable ||
        m_stats.getStatValue(VPNStats::BytesReceived) == notAvailable) {
        return 0;
    }
    std::stringstream text;
    m_stats.StreamStats(text);
    if (StreamFailed(text)) {
        APPLOG_RETURN_CODE_MSG('E', "tstringstream::operator<<", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE,
                               "%s", strerror(errno));
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    CAppLog::LogMessage(MID_ZVCAPI_I_GUI_STATS_CACHED, text.str().c_str());
    return 0;
}

long VPNStatsWriter::ExportStatisticsToFile(const std::string& path)
{
    std::stringstream text;
    text << m_stats;
    if (StreamFailed(text)) {
        APPLOG_RETURN_CODE_MSG('E', "tstringstream::operator<<", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE,
                               "%s", strerror(errno));
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    text << std::endl << "OS Version" << std::endl << kExportIndent << getUserFriendlyOSVersion() << std::endl;
    if (StreamFailed(text)) {
        APPLOG_RETURN_CODE_MSG('E', "tstringstream::operator<<", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE,
                               "%s", strerror(errno));
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    text << "Interfaces" << std::endl;
    // A machine without ifconfig or netstat still gets the statistics the
    // user asked for: outputCommandToStream has logged the failing command,
    // and its part of the file stays empty.
    outputCommandToStream(kInterfacesCommand, text);
    outputCommandToStream(kRoutesCommand, text);

    // Mode "w" empties an existing file; the "e" is glibc's close-on-exec flag, which keeps the
    // descriptor out of programs the process executes meanwhile.
    FilePtr file(fopen(path.c_str(), "we"));
    if (file == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "fopen", VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, "%s: %s", path.c_str(),
                               strerror(errno));
        return VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE;
    }
    // A full disk or a failing device shows in the write or only at the
    // close that flushes; either way the file is incomplete and the caller
    // must learn it.
    const std::string content = text.str();
    // With an item size of 1, fwrite returns a byte count, so a short write shows as a mismatch
    // with the content's size.
    const bool written = fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    // Saved before the close, which may overwrite errno.
    const int writeErrno = errno;
    const bool closed = CloseStream(file) == 0;
    if (!written || !closed) {
        // If both steps fail, the write is the one reported, with its saved errno.
        APPLOG_RETURN_CODE_MSG('E', written ? "fclose" : "fwrite", VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE,
                               "%s: %s", path.c_str(), strerror(written ? errno : writeErrno));
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    return 0;
}

std::string VPNStatsWriter::getUserFriendlyOSVersion() const
{
    std::string text = IsOs_UNKNOWN() ? "Unknown : " : "";
    OsVersionInfo info = GetOsVersion();
    text += info.name;
    text += " ";
    text += info.versionText;
    return text;
}

// Output is collected in full before any of it reaches the stream, so a command with a nonzero
// result adds nothing, and that result is returned unchanged.
long VPNStatsWriter::outputCommandToStream(const std::string& commandLine, std::stringstream& out)
{
    CCommandShell shell(commandLine.c_str());
    std::list<std::string> lines;
    long rc = shell.Execute(lines);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CCommandShell::Execute", rc, "%s", commandLine.c_str());
        return rc;
    }
    for (const std::string& line : lines) {
        out << line << std::endl;
    }
    return 0;
}

void VPNStatsWriter::replaceLFWithCRLF(const std::string& input, std::string& output)
{
    // The output is emptied before the input is read, so the two must be different strings.
    output.clear();
    size_t start = 0;
    size_t end = 0;
    // For "a\nb\nc" the passes append "a\r\n" and "b\r\n"; the search from "c" then finds no line
    // feed and the loop ends.
    while ((end = input.find('\n', start)) != std::string::npos) {
        output.append(input, start, end - start);
        output += "\r\n";
        start = end + 1;
    }
}
