#pragma once

#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/FreeWith.h"
#include "Platform/ProcessList.h"

// Platform services used in one agreed way by the rest of the system. Every
// function reports failure by its result and logs it; none throws. All may be
// called from any thread.

// select that survives signals: after EINTR it waits again for what is left
// of the first call's time-out (measured on the monotonic clock). A null
// time-out polls once. Returns select's result; other failures log and
// return -1 with errno set.
int zvc_select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, timeval* timeout);

// Sleeps the given milliseconds; resumes after signals. The flag has no
// effect here.
void milliseconds_sleep(uint32_t milliseconds, bool alertable);

// Wall-clock milliseconds since the epoch, low 32 bits: only for differences
// taken in unsigned 32-bit arithmetic. 0 when the clock cannot be read.
uint32_t GetCurrentTimeMillis();
time_t GetCurrentTimeSeconds();
// Current local time.
long TimeNow(tm* now);
// Current local time formatted with strftime; GLOBAL_ERROR_UNEXPECTED (and an
// empty buffer) when the text is empty or does not fit.
long TimeNowToString(const char* format, char* buffer, uint32_t bufferSize);

// Reads the whole process table into a malloc'd array that the caller frees.
// *processes must be null on entry. Returns 0 or an errno value.
int GetBSDProcessList(kinfo_proc** processes, size_t* count);
// The array GetBSDProcessList hands out, or one process record alike.
using ProcessListPtr = std::unique_ptr<kinfo_proc, FreeWith<free>>;

// 0, or the errno value of unlink; EINVAL for a null path.
int unlink_file(const char* path);
// stat (links followed) says regular file / directory. Failures other than a
// missing path are logged.
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// A non-empty regular file whose owner-read bit is set.
bool fileIsReadable(const std::string& path);

bool ReleaseMemory();

typedef void (*SignalHandlerFunc)(int signalNumber);
// Installs the handler with an empty mask and no flags, so interrupted system
// calls are not restarted. previous (optional) receives the old handler.
bool install_sighdlr(int signalNumber, SignalHandlerFunc handler, SignalHandlerFunc* previous = nullptr);
// Gives every signal install_sighdlr changed the action it had before the
// first change. Tests only (ResetProcessStateForTesting).
void ResetSignalHandlersForTesting();

class SysUtils {
public:
    // A fixed underlying type: callers may pass any int, which is refused.
    enum TIME_REPRESENTATION : int
    {
        TIME_REP_FILE_SUFFIX = 1,  // "_MMDD_hhmm"
        TIME_REP_ASCTIME = 2,  // asctime text, ending with a line feed
        TIME_REP_LOCALE = 3  // strftime "%c"; any other value means the same
    };

    enum eFileInsertPos
    {
        FILE_INSERT_AFTER = 0,
        FILE_INSERT_BEFORE = 1
    };

    SysUtils() {}
    ~SysUtils() {}

    static std::string GetFormattedTime(TIME_REPRESENTATION representation);
    static bool getFileInfo(const char* path, struct stat& info);

    // Line-oriented editing of small text files. A line is the text between
    // line feeds, without trailing carriage returns; comparisons are exact.
    // Writers replace the file through a temporary file in the same
    // directory, so a failed write leaves the old contents in place. Two
    // writers of one file must still be serialised by their callers.
    static bool SetTextFileContents(const std::string& file, const std::string& text);
    static bool AppendLineToFile(const std::string& file, const std::string& text);
    static bool SeachFileForMatchingLine(const std::string& file, const std::string& line);
    static bool InsertIntoFileBeforeMatchingLine(const std::string& file, const std::string& text,
                                                 const std::string& match);
    static bool InsertIntoFileAfterMatchingLine(const std::string& file, const std::string& text,
                                                const std::string& match);
    // Inserts text as a line before or after the first line beginning with
    // match, or at the end when none does.
    static bool insertIntoFilePrePostMatchingLine(const std::string& file, const std::string& text,
                                                  const std::string& match, eFileInsertPos position);
    static bool RemoveFromFileMatchingLine(const std::string& file, const std::string& line);
    static bool FileHasOnlyWhiteSpace(const std::string& file);
    static bool ReadTextFile(const std::string& file, std::vector<std::string>& lines);
};
