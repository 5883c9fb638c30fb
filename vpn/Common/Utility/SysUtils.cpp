/*
 * Wraps system calls for waiting, telling the time, listing processes, testing and editing files,
 * and installing signal handlers. The text editors share one path: readTextLines loads the whole
 * file into a TextFile, the editor builds the new text in memory, and SetTextFileContents hands it
 * to replaceFileContents, which swaps it in by a rename. AppendLineToFile alone writes to the file
 * in place. State that outlives a call is small: the counter behind the temporary names, and the
 * locked map of earlier signal actions that install_sighdlr fills and
 * ResetSignalHandlersForTesting empties.
 */
#include "Common/Utility/SysUtils.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ScopedFd.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/TimeVal.h"
#include "Common/Utility/safe_string.h"
#include "include/ResultCodes.h"

namespace {

// ---- select and sleep ----

CTimeVal monotonicNow()
{
    CTimeVal now;
    now.TimeStamp();
    return now;
}

// ---- text files ----

enum ReadOutcome
{
    // The two failures are kept apart because readTextLinesLogged words them differently: a file
    // that never opened, and one that broke off while being read.
    READ_OK,
    READ_OPEN_FAILED,
    READ_FAILED
};

// One file as read in a single pass, held in two forms: the untouched bytes and the lines cut from
// them.
struct TextFile {
    // Keeps what the lines lose, such as line feeds and carriage returns. It is filled only by a
    // successful read.
    std::string raw;
    std::vector<std::string> lines;
    // The lines alone cannot tell "a" from "a\n", since both give the single line "a". Editors
    // need this flag to write the end of the file back as it was.
    bool endsWithLineFeed = false;
};

// Reads the whole file, splits it at line feeds and strips each line's
// trailing carriage returns. A final line feed yields no empty last line.
ReadOutcome readTextLines(const std::string& path, TextFile& out)
{
    out.lines.clear();
    out.endsWithLineFeed = false;
    // Close-on-exec keeps the descriptor out of any program another thread may start meanwhile.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return READ_OPEN_FAILED;
    }
    std::string contents;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            contents.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Zero bytes means end of file, the only way out of the loop that counts as success.
        if (n == 0) {
            break;
        }
        // Handlers set by install_sighdlr do not restart system calls, so a signal can break off
        // this read with nothing transferred. Trying again loses no data.
        if (errno == EINTR) {
            continue;
        }
        close(fd);
        return READ_FAILED;
    }
    close(fd);

    // Traced for "a\r\n\nb": the pieces are "a\r", "" and "b", stored as "a", "" and "b", with
    // endsWithLineFeed false. With a line feed added at the end, start lands exactly on the size
    // after "b", so no fourth line appears and the flag is true. An empty file gives no lines and
    // a false flag.
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        // A last line without a line feed runs to the end of the text; start then becomes size +
        // 1, which also ends the loop.
        if (end == std::string::npos) {
            end = contents.size();
        }
        out.lines.push_back(
            CStringUtils::removeTrailingWhitespacesA(contents.substr(start, end - start), true));
        start = end + 1;
    }
    // Must come before the swap below, which takes the bytes out of contents.
    out.endsWithLineFeed = !contents.empty() && contents.back() == '\n';
    out.raw.swap(contents);
    return READ_OK;
}

// readTextLines for the editors: a failure is logged in the caller's name,
// with the caller's own text for a file that could not be read to its end.
bool readTextLinesLogged(const char* function, const std::string& file, TextFile& contents,
                         const char* readFailedFormat)
{
    // readFailedFormat is used as a printf format with the file name as its one argument, so it
    // must hold exactly one %s.
    ReadOutcome outcome = readTextLines(file, contents);
    if (outcome == READ_OPEN_FAILED) {
        CAppLog::LogDebugMessage(function, __FILE__, __LINE__, 'E', "Failed to open file %s", file.c_str());
        return false;
    }
    if (outcome == READ_FAILED) {
        CAppLog::LogDebugMessage(function, __FILE__, __LINE__, 'E', readFailedFormat, file.c_str());
        return false;
    }
    return true;
}

// Same directory as the target, so that the rename cannot cross file systems.
std::string makeTempName(const std::string& target)
{
    // Atomic, so that two threads replacing files at the same moment draw different numbers; the
    // process id separates processes.
    static std::atomic<unsigned> counter(0);
    std::string dir = ".";
    std::string base = target;
    size_t slash = target.rfind('/');
    if (slash != std::string::npos) {
        // For "/etc/hosts" the directory is "/etc" and the base "hosts". For "/hosts" the slash is
        // at 0, and keeping one character gives "/" instead of an empty directory. A bare "hosts"
        // has no slash and stays with ".".
        dir = target.substr(0, slash == 0 ? 1 : slash);
        base = target.substr(slash + 1);
    }
    char suffix[64];
    safe_snprintfA(suffix, sizeof(suffix), ".%ld.%u.%08lx", static_cast<long>(getpid()), counter.fetch_add(1),
                   static_cast<unsigned long>(random()));
    // The root directory already ends in a slash and gets no second one. The leading dot hides the
    // file from plain directory listings while it exists.
    return (dir == "/" ? std::string("/") : dir + "/") + "." + base + suffix + ".tmp";
}

// WRITE_OPEN_FAILED means that no temporary file was created; WRITE_FAILED covers every later
// step, after which the temporary file is unlinked. The target is touched only by the final
// rename.
enum WriteOutcome
{
    WRITE_OK,
    WRITE_OPEN_FAILED,
    WRITE_FAILED
};

// Replaces the file's contents atomically: the text goes to a temporary file
// beside it, which is flushed and renamed over the old one. A symbolic link
// is followed so that the link itself survives; an existing file's mode is
// kept.
WriteOutcome replaceFileContents(const std::string& file, const std::string& text)
{
    std::string target = file;
    struct stat linkInfo;
    // lstat looks at the name itself, where stat would already have followed the link. Renaming
    // over the link's own name would replace the link with a plain file, so the target becomes the
    // path it resolves to.
    if (lstat(file.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        MallocTextPtr resolved(realpath(file.c_str(), nullptr));
        if (resolved != nullptr) {
            target = resolved.get();
        }
    }
    struct stat oldInfo;
    // Noted before anything is written, because after the rename the old mode and owner can no
    // longer be read from this path. A new file keeps the 0666 given to open, less the umask.
    bool existed = (stat(target.c_str(), &oldInfo) == 0);

    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name that already exists, so nobody else's file is overwritten. Only that
    // refusal is worth a new name; other errors, such as a missing directory, would repeat and end
    // the attempt at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = makeTempName(target);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return WRITE_OPEN_FAILED;
        }
    }
    if (fd < 0) {
        return WRITE_OPEN_FAILED;
    }
    bool ok = WriteAll(fd, text.data(), text.size());
    if (ok && existed) {
        // open applied the umask, so the mode is set again explicitly: with umask 022 the
        // temporary file starts as 0644, and an old 0600 file would otherwise come back readable
        // by others. The mask 07777 drops the file type bits. Done before the rename, so the file
        // never shows under its real name with the wrong mode.
        ok = (fchmod(fd, oldInfo.st_mode & 07777) == 0);
        if (ok && (oldInfo.st_uid != geteuid() || oldInfo.st_gid != getegid())) {
            // Only a privileged caller can give the file back to its owner;
            // anyone else rewrites a file they may write, which becomes theirs.
            if (fchown(fd, oldInfo.st_uid, oldInfo.st_gid) != 0) {
                // Not fatal: the contents are what matter.
            }
        }
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // pointing at a file whose contents were never stored.
    ok = ok && (fsync(fd) == 0);
    // close stands first in the expression so that it runs even after an earlier failure. With ok
    // in front, the short circuit would leave the descriptor open.
    ok = (close(fd) == 0) && ok;
    ok = ok && (rename(temp.c_str(), target.c_str()) == 0);
    if (!ok) {
        unlink(temp.c_str());
        return WRITE_FAILED;
    }
    return WRITE_OK;
}

// Uses the pointer strerror_r returns, not errorText: the GNU form may return a constant string
// and leave the buffer unwritten.
void logStatFailure(const char* function, int err, const char* label, const std::string& path)
{
    char errorText[256];
    const char* text = strerror_r(err, errorText, sizeof(errorText));
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, 'E', "_tstat", static_cast<unsigned>(err), nullptr,
                           "%s: %s\nError: %s", label, path.c_str(), text);
}

// stat() that logs every failure but a missing path (which the callers
// answer with false without noise).
bool statLoggingFailure(const std::string& path, struct stat& info, const char* function, const char* label)
{
    if (stat(path.c_str(), &info) == 0) {
        return true;
    }
    // Copied at once, since logging makes calls of its own that may change errno.
    int err = errno;
    if (err != ENOENT) {
        logStatFailure(function, err, label, path);
    }
    return false;
}

}  // namespace

// The time-out becomes a fixed deadline, and each retry waits only for the rest: a 5 second wait
// interrupted after 2 seconds goes on for about 3. Without the deadline, signals arriving
// regularly could keep the call waiting forever.
int zvc_select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, timeval* timeout)
{
    // The deadline lives on the monotonic clock, so a clock step while we
    // wait neither cuts the wait short nor stretches it.
    CTimeVal deadline;
    // Stays zero for a null time-out, so each pass, including a retry after a signal, returns
    // without blocking.
    timeval wait = {0, 0};
    if (timeout != nullptr) {
        wait = *timeout;
        deadline = monotonicNow();
        deadline += CTimeVal(timeout->tv_sec, timeout->tv_usec);
    }
    // select may leave the sets undefined on EINTR; keep the caller's sets
    // to retry with.
    fd_set readCopy, writeCopy, exceptCopy;
    // A copy is filled only when its set was given, and the restoring code below repeats the same
    // null tests, so an unfilled copy is never read.
    if (readSet != nullptr)
        readCopy = *readSet;
    if (writeSet != nullptr)
        writeCopy = *writeSet;
    if (exceptSet != nullptr)
        exceptCopy = *exceptSet;

    for (;;) {
        // select gets its own copy because Linux writes the unslept time back into it; the
        // caller's timeout is never altered.
        timeval pass = wait;
        int result = select(nfds, readSet, writeSet, exceptSet, &pass);
        if (result != -1) {
            return result;
        }
        if (errno != EINTR) {
            // Saved across the log call and put back, so that the caller sees select's error and
            // not one from logging.
            int err = errno;
            CAppLog::LogDebugMessage("zvc_select", __FILE__, __LINE__, 'E',
                                     "zvc_select failed with errno: %d", err);
            errno = err;
            return -1;
        }
        if (timeout != nullptr) {
            CTimeVal left = deadline;
            left -= monotonicNow();
            // Nothing left of the time counts as an ordinary time-out, hence 0 as select itself
            // would return.
            if (left.IsZero()) {
                return 0;
            }
            wait = left;
        }
        if (readSet != nullptr)
            *readSet = readCopy;
        if (writeSet != nullptr)
            *writeSet = writeCopy;
        if (exceptSet != nullptr)
            *exceptSet = exceptCopy;
    }
}

void milliseconds_sleep(uint32_t milliseconds, bool /*alertable*/)
{
    // 64-bit arithmetic: a 32-bit microsecond count wraps after ~71 minutes.
    uint64_t nanos = static_cast<uint64_t>(milliseconds) * 1000000ULL;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Seconds and nanoseconds are added apart, with a carry, because tv_nsec must stay below one
    // billion. Sleeping 2500 ms from a tv_nsec of 700000000 gives totalNanos 1200000000, so tv_sec
    // grows by 2 + 1 and tv_nsec becomes 200000000.
    uint64_t totalNanos = static_cast<uint64_t>(deadline.tv_nsec) + nanos % 1000000000ULL;
    deadline.tv_sec += static_cast<time_t>(nanos / 1000000000ULL + totalNanos / 1000000000ULL);
    deadline.tv_nsec = static_cast<long>(totalNanos % 1000000000ULL);
    // An absolute deadline: a signal restarts the sleep for the time left only.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

uint32_t GetCurrentTimeMillis()
{
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        return 0;
    }
    uint64_t millis =
        static_cast<uint64_t>(now.tv_sec) * 1000ULL + static_cast<uint64_t>(now.tv_usec) / 1000ULL;
    // The cast keeps the value modulo 2^32, which wraps about every 49.7 days. Unsigned
    // subtraction survives one wrap: from 4294967290 to 5 the difference is 11.
    return static_cast<uint32_t>(millis);
}

time_t GetCurrentTimeSeconds() { return time(nullptr); }

// Uses localtime_r, which fills the caller's structure; plain localtime shares one static result
// between threads.
long TimeNow(tm* now)
{
    if (now == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    time_t seconds = time(nullptr);
    if (localtime_r(&seconds, now) == nullptr) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long TimeNowToString(const char* format, char* buffer, uint32_t bufferSize)
{
    if (format == nullptr || buffer == nullptr || bufferSize == 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    tm now;
    long rc = TimeNow(&now);
    // strftime runs only when TimeNow succeeded, so an unfilled tm is never formatted. Its 0 can
    // mean either an empty result or a buffer too small, and both take the same error path.
    size_t length = (rc == 0) ? strftime(buffer, bufferSize, format, &now) : 0;
    if (length == 0) {
        CAppLog::LogReturnCode("TimeNowToString", __FILE__, __LINE__, 'E', "_tcsftime", 0, nullptr, "%s",
                               format);
        // After a 0 from strftime the buffer's contents are unspecified, so it is ended here to
        // give the caller a valid empty string.
        buffer[0] = '\0';
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

std::string SysUtils::GetFormattedTime(TIME_REPRESENTATION representation)
{
    time_t seconds = time(nullptr);
    tm now;
    if (localtime_r(&seconds, &now) == nullptr) {
        return std::string();
    }
    if (representation == TIME_REP_FILE_SUFFIX) {
        // Exactly ten characters and the NUL: 5 March, 14:07 gives "_0305_1407". tm_mon counts
        // from 0, hence the + 1. Any longer format needs a larger buffer.
        char text[11];
        safe_snprintfA(text, sizeof(text), "_%02d%02d_%02d%02d", now.tm_mon + 1, now.tm_mday, now.tm_hour,
                       now.tm_min);
        return text;
    }
    if (representation == TIME_REP_ASCTIME) {
        // asctime_r takes no size and needs room for at least 26 bytes.
        char text[64];
        if (asctime_r(&now, text) == nullptr) {
            return std::string();
        }
        return text;
    }
    // Reached by TIME_REP_LOCALE and by values outside the enumeration alike. The length of "%c"
    // depends on the locale; a text that does not fit gives an empty string.
    char text[64];
    if (strftime(text, sizeof(text), "%c", &now) == 0) {
        return std::string();
    }
    return text;
}

int GetBSDProcessList(kinfo_proc** processes, size_t* count)
{
    // A pointer that is already set is refused, because overwriting it would leak the caller's
    // earlier array.
    if (processes == nullptr || count == nullptr || *processes != nullptr) {
        return EINVAL;
    }
    *count = 0;
    return ReadProcessTable(processes, count);
}

int unlink_file(const char* path)
{
    if (path == nullptr) {
        return EINVAL;
    }
    return unlink(path) == 0 ? 0 : errno;
}

// The type tests use S_ISREG / S_ISDIR rather than one mode bit: a socket
// carries both the 0x8000 and 0x4000 bits and a block device the 0x4000 bit,
// and neither is a regular file or a directory.
bool fileExists(const std::string& path)
{
    struct stat info;
    if (!statLoggingFailure(path, info, "fileExists", "File")) {
        return false;
    }
    return S_ISREG(info.st_mode);
}

bool directoryExists(const std::string& path)
{
    struct stat info;
    if (!statLoggingFailure(path, info, "directoryExists", "Directory")) {
        return false;
    }
    return S_ISDIR(info.st_mode);
}

// Judges by a single stat and does not open the file. The size is tested before the type, so any
// object of size 0 is logged as empty, whatever kind it is.
bool fileIsReadable(const std::string& path)
{
    struct stat info;
    if (!statLoggingFailure(path, info, "fileIsReadable", "File")) {
        return false;
    }
    if (info.st_size == 0) {
        APPLOG_DEBUG('W', "File (%s) is empty.", path.c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IRUSR) == 0) {
        APPLOG_DEBUG('W', "File (%s) is not readable or is not a regular file.", path.c_str());
        return false;
    }
    return true;
}

// Unlike the tests above, this logs nothing on failure. info is meaningful only when the result is
// true.
bool SysUtils::getFileInfo(const char* path, struct stat& info)
{
    if (path == nullptr) {
        return false;
    }
    return stat(path, &info) == 0;
}

bool ReleaseMemory() { return true; }

namespace {

// Each signal's action from before install_sighdlr first changed it, so that
// tests can put the process back. Never destroyed: a handler may still be
// installed while statics go away.
struct SignalActionsBefore {
    // Guards the map, and is also held across the sigaction calls so that the map and the
    // process's real handlers change together.
    CManualLock lock;
    std::map<int, struct sigaction> actions GUARDED_BY(lock);
};

// The static local is created on first use, and the language makes that safe when several threads
// arrive at once.
SignalActionsBefore& SignalActionsBeforeInstall()
{
    static SignalActionsBefore* before = new SignalActionsBefore();
    return *before;
}

}  // namespace

// Changes the handler and notes the action it replaced as one step under the lock; logging waits
// until the lock is released. On failure previous is left null, but a null there may also stand
// for the default action, so success must be read from the return value.
bool install_sighdlr(int signalNumber, SignalHandlerFunc handler, SignalHandlerFunc* previous)
{
    if (previous != nullptr) {
        *previous = nullptr;
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction old;
    memset(&old, 0, sizeof(old));
    int result = 0;
    int err = 0;
    {
        // Held over the change and its note, so that a reset cannot fall between them.
        SignalActionsBefore& before = SignalActionsBeforeInstall();
        CManualLockGuard guard(before.lock);
        result = sigaction(signalNumber, &action, &old);
        // Taken before the guard goes out of scope, since unlocking might change errno.
        err = errno;
        if (result == 0) {
            // emplace leaves an existing entry alone, so only the first change is noted. If a
            // signal goes from its default to handler A and then to B, the second call adds
            // nothing and a reset restores the default, not A.
            before.actions.emplace(signalNumber, old);
        }
    }
    if (result != 0) {
        char errorText[256];
        const char* text = strerror_r(err, errorText, sizeof(errorText));
        CAppLog::LogReturnCode("install_sighdlr", __FILE__, __LINE__, 'E', "sigaction",
                               static_cast<unsigned>(err), nullptr,
                               "Failed to install signal handler (%s). Signal# = %d.", text, signalNumber);
        return false;
    }
    if (previous != nullptr) {
        *previous = old.sa_handler;
    }
    return true;
}

void ResetSignalHandlersForTesting()
{
    SignalActionsBefore& before = SignalActionsBeforeInstall();
    CManualLockGuard guard(before.lock);
    for (const auto& signalAction : before.actions) {
        sigaction(signalAction.first, &signalAction.second, nullptr);
    }
    // Emptied so that the next install_sighdlr notes the action found then; a stale entry would
    // block emplace.
    before.actions.clear();
}

// Writes the text exactly as given, adding no line feed. Empty text is allowed and leaves an empty
// file.
bool SysUtils::SetTextFileContents(const std::string& file, const std::string& text)
{
    if (file.empty()) {
        APPLOG_DEBUG('E', "File name argument is invalid");
        return false;
    }
    WriteOutcome outcome = replaceFileContents(file, text);
    if (outcome == WRITE_OPEN_FAILED) {
        APPLOG_DEBUG('E', "Failed to open file %s", file.c_str());
        return false;
    }
    if (outcome == WRITE_FAILED) {
        APPLOG_DEBUG('E', "Failed to update file %s", file.c_str());
        return false;
    }
    return true;
}

bool SysUtils::AppendLineToFile(const std::string& file, const std::string& text)
{
    if (file.empty() || text.empty()) {
        APPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        APPLOG_DEBUG('E', "Failed to open file %s", file.c_str());
        return false;
    }
    // The line feed goes ahead of the text to end whatever line came last: "a" plus "b" becomes
    // "a\nb". The new line has no line feed of its own, which readTextLines accepts as a complete
    // last line. Joining both parts first lets them go out through a single WriteAll.
    const std::string line = "\n" + text;
    bool ok = WriteAll(fd, line.data(), line.size());
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        APPLOG_DEBUG('E', "Failed to append to file %s", file.c_str());
        return false;
    }
    return true;
}

// Lines are compared after their trailing carriage returns are gone, so "x" matches a stored
// "x\r\n". The whole line must be equal, unlike the prefix test used for inserting.
bool SysUtils::SeachFileForMatchingLine(const std::string& file, const std::string& line)
{
    if (file.empty() || line.empty()) {
        APPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    TextFile contents;
    if (!readTextLinesLogged(__FUNCTION__, file, contents, "Failed to inspect all lines in file %s")) {
        return false;
    }
    for (const std::string& candidate : contents.lines) {
        if (candidate == line) {
            return true;
        }
    }
    return false;
}

bool SysUtils::InsertIntoFileBeforeMatchingLine(const std::string& file, const std::string& text,
                                                const std::string& match)
{
    return insertIntoFilePrePostMatchingLine(file, text, match, FILE_INSERT_BEFORE);
}

bool SysUtils::InsertIntoFileAfterMatchingLine(const std::string& file, const std::string& text,
                                               const std::string& match)
{
    return insertIntoFilePrePostMatchingLine(file, text, match, FILE_INSERT_AFTER);
}

// Rebuilds the whole file in memory with text added once, then replaces it. With "a\nb\n", match
// "b" and text "x", inserting before gives "a\nx\nb\n" and after gives "a\nb\nx\n". Later lines
// beginning with match are copied unchanged.
bool SysUtils::insertIntoFilePrePostMatchingLine(const std::string& file, const std::string& text,
                                                 const std::string& match, eFileInsertPos position)
{
    if (file.empty() || text.empty() || match.empty()) {
        APPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    TextFile contents;
    if (!readTextLinesLogged(__FUNCTION__, file, contents, "Failed to fully inspect file %s")) {
        return false;
    }

    std::string result;
    bool inserted = false;
    const size_t lineCount = contents.lines.size();
    for (size_t i = 0; i < lineCount; ++i) {
        const std::string& line = contents.lines[i];
        // The flag is tested first, so only the first matching line attracts the text.
        if (!inserted && CStringUtils::beginsWith(line, match)) {
            inserted = true;
            if (position == FILE_INSERT_BEFORE) {
                result += text + "\n";
            } else {
                // Writes the matched line itself and skips the common code below, which would add
                // it a second time. The line always gets a line feed here, as text has to follow
                // it.
                result += line + "\n" + text + "\n";
                continue;
            }
        }
        result += line;
        // The last line keeps its missing line feed only once the text went
        // in ahead of it.
        bool lastWithoutFeed = (i + 1 == lineCount) && !contents.endsWithLineFeed && inserted;
        // With "a\nb" and text placed before "b", the result "a\nx\nb" still has no final line
        // feed. If nothing matched, "b" does get one, so that the text appended below starts a
        // line of its own.
        if (!lastWithoutFeed) {
            result += "\n";
        }
    }
    // Also covers an empty file, where the loop never runs and text becomes the only line.
    if (!inserted) {
        result += text + "\n";
    }
    if (!SetTextFileContents(file, result)) {
        APPLOG_DEBUG('E', "Failed to update file %s", file.c_str());
        return false;
    }
    return true;
}

bool SysUtils::RemoveFromFileMatchingLine(const std::string& file, const std::string& line)
{
    if (file.empty() || line.empty()) {
        APPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    // Looking first avoids rewriting a file that has no such line, which would give it a new inode
    // and modification time.
    if (!SeachFileForMatchingLine(file, line)) {
        return true;
    }
    TextFile contents;
    if (!readTextLinesLogged(__FUNCTION__, file, contents, "Failed to fully inspect file %s")) {
        return false;
    }
    std::string result;
    const size_t lineCount = contents.lines.size();
    for (size_t i = 0; i < lineCount; ++i) {
        // Every equal line is dropped, not just the first.
        if (contents.lines[i] == line) {
            continue;
        }
        result += contents.lines[i];
        // Each kept line gets its line feed back, except a last line that had none. Removing "b"
        // from "a\nb\na" gives "a\na", and from "a\nb" gives "a\n".
        if (i + 1 != lineCount || contents.endsWithLineFeed) {
            result += "\n";
        }
    }
    if (!SetTextFileContents(file, result)) {
        APPLOG_DEBUG('E', "Failed to update file %s", file.c_str());
        return false;
    }
    return true;
}

// An empty file counts as white space only, because the search finds no other character. A false
// result can also mean that the file could not be read.
bool SysUtils::FileHasOnlyWhiteSpace(const std::string& file)
{
    if (file.empty()) {
        APPLOG_DEBUG('E', "File name argument is invalid");
        return false;
    }
    TextFile contents;
    if (!readTextLinesLogged(__FUNCTION__, file, contents, "Failed to inspect all lines in file %s")) {
        return false;
    }
    // Judged on the raw bytes: a NUL or any other character counts.
    return contents.raw.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

bool SysUtils::ReadTextFile(const std::string& file, std::vector<std::string>& lines)
{
    // Cleared before any check, so a failed call leaves the caller with no lines rather than old
    // ones.
    lines.clear();
    if (file.empty()) {
        APPLOG_DEBUG('E', "Invalid file name");
        return false;
    }
    TextFile contents;
    if (!readTextLinesLogged(__FUNCTION__, file, contents, "Failed to inspect all lines in file %s")) {
        return false;
    }
    // Hands the lines over without copying them; contents is discarded on return.
    lines.swap(contents.lines);
    return true;
}
