/*
 * Turns one log call of the library into one application log line, mapping the numeric level to an
 * importance and a word.
 */
#include "CommonCrypt/SCEP/QZSCEPLogging.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/safe_string.h"

void log_qz(const char* function, const char* file, int line, int level, const char* format, va_list args)
{
    char text[1024] = {0};
    safe_vsnprintfA(text, sizeof(text), format, args);

    // These start values serve levels without a case of their own; level 4 changes only the word.
    Logging::DebugImportance importance = 'I';
    const char* word = "Unknown";
    switch (level) {
        case 1:
            importance = 'E';
            word = "Error";
            break;
        case 2:
            importance = 'W';
            word = "Warn";
            break;
        case 4:
            word = "Info";
            break;
        case 8:
            // Dumps of certificates and OpenSSL queues stay out of the application log.
            return;
        default:
            break;
    }
    // The text goes in as an argument, so percent signs in it are not read as format again.
    CAppLog::LogDebugMessage(function, file, static_cast<unsigned int>(line), importance, "%s : %s", word,
                             text);
}
