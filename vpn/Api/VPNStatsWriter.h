#pragma once
// Exports a copy of the statistics, either to the log (the short printout,
// as the "statistics at disconnect" message) or to a text file: the full
// printout, the operating-system version, the interfaces and the routing
// table of the machine. Built for one export and then dropped; it never
// changes the statistics it was copied from.

#include <sstream>
#include <string>

#include "Api/VPNStats.h"

class VPNStatsWriter {
public:
    // Takes a full copy (under the statistics lock).
    explicit VPNStatsWriter(VPNStats& stats);
    ~VPNStatsWriter();

    // An empty path exports to the log, any other path to that file.
    long ExportStats(const std::string& path);
    // Nothing (and 0) while the traffic counters are not available.
    long ExportStatisticsToEventViewer();
    // The file is opened only once the whole text is built, so a failure
    // never leaves a partial file behind. A failed write or close is
    // reported (VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE).
    long ExportStatisticsToFile(const std::string& path);

    // "<OS name> <version>", preceded by "Unknown : " on an unknown system.
    std::string getUserFriendlyOSVersion() const;
    // Runs the shell command line and writes each line of its output, with
    // a line end, to out.
    long outputCommandToStream(const std::string& commandLine, std::stringstream& out);
    // Every line-feed-terminated line of input with CR LF; text after the
    // last line feed is dropped.
    static void replaceLFWithCRLF(const std::string& input, std::string& output);

private:
    VPNStats m_stats;
};
