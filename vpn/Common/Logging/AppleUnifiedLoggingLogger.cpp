/*
 * Writes records to the unified log over one connection, splitting text that is too long for one
 * record. Log maps severity and importance to a log type and that to a priority, then walks the
 * text window by window and writes each piece as its own record, with arrows marking where pieces
 * join.
 */
#include "Common/Logging/AppleUnifiedLoggingLogger.h"

#include <cstring>

#include "Common/Logging/ASLLogger.h"
#include "include/ResultCodes.h"

CAppleUnifiedLoggingLogger::CAppleUnifiedLoggingLogger(const char* ident)
    : m_log(SystemLog::Open(ident, kVpnLogIdentifier))
{
    if (m_log == nullptr) {
        SystemLog::Write(nullptr, SystemLog::PriorityForLogType(SystemLog::kLogTypeFault),
                         "Keystrand failed to create custom log object.");
    }
}

CAppleUnifiedLoggingLogger::~CAppleUnifiedLoggingLogger() = default;

SystemLog::LogType CAppleUnifiedLoggingLogger::getLevel(Logging::Severity severity,
                                                        Logging::DebugImportance importance) const
{
    if (severity <= 2) {
        return SystemLog::kLogTypeFault;
    }
    if (severity == 3) {
        return SystemLog::kLogTypeError;
    }
    if (severity <= 6) {
        return SystemLog::kLogTypeDefault;
    }
    // From severity 7 on only 'E' raises the type; 'W' stays at default.
    return importance == 'E' ? SystemLog::kLogTypeError : SystemLog::kLogTypeDefault;
}

long CAppleUnifiedLoggingLogger::Log(Logging::Severity severity, const char* text,
                                     const char* /*messageName*/, Logging::MessageID /*id*/,
                                     Logging::DebugImportance importance)
{
    if (text == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const size_t len = strlen(text);
    if (len == 0) {
        return 0;
    }
    const int priority = SystemLog::PriorityForLogType(getLevel(severity, importance));
    size_t pos = 0;
    bool continued = false;
    while (pos < len) {
        // If the window were 10 characters, "aaaa bbbb cccc" would be written as "aaaa bbbb -->"
        // and "<-- cccc".
        const size_t end = pos + kMaxPieceLength;
        std::string piece;
        size_t next;
        if (end >= len) {
            piece.assign(text + pos, len - pos);
            next = len;
        } else {
            // Cut at the window's last line feed, else its last blank; the
            // separator itself is written nowhere.
            std::string window(text + pos, kMaxPieceLength);
            size_t cut = window.rfind('\n');
            if (cut == std::string::npos) {
                cut = window.rfind(' ');
            }
            if (cut == std::string::npos) {
                // Without a separator the text is cut hard at the window's end and no character is
                // dropped.
                piece = window;
                next = end;
            } else {
                piece = window.substr(0, cut);
                // Moves on by at least one character even when cut is 0, so the loop ends.
                next = pos + cut + 1;
            }
        }
        if (continued) {
            piece.insert(0, "<-- ");
        }
        // next is never beyond end, so end < len means another piece will follow. The marks come
        // on top of the window, making a middle piece up to kMaxPieceLength + 8 characters long.
        if (end < len) {
            piece += " -->";
            continued = true;
        }
        // Done only now because the search for a cut needs the line feeds.
        for (char& c : piece) {
            if (c == '\n') {
                c = ' ';
            }
        }
        SystemLog::Write(m_log.get(), priority, piece.c_str());
        pos = next;
    }
    return 0;
}
