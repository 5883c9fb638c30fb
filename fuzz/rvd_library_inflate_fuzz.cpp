// The posture library's inflation (ConnectMgrPostureModule::gunzipRvdLibrary) on any
// download: it either leaves an inflated file no larger than the cap, with
// the download gone, or fails and leaves no output and the download.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Api/ConnectMgrPostureModule.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size > 0x20000) {
        return 0;
    }
    ConnectMgrPostureModule::sm_rvdLibraryMaxBytes = 1 << 20;
    static const std::string library = fuzzsupport::ScratchDir() + "/librvd.dylib";
    const std::string download = library + ".gz";
    if (!fuzzsupport::WriteFile(download, data, size)) {
        abort();
    }
    std::string path = download;
    const long rc = ConnectMgrPostureModule::gunzipRvdLibrary(path);
    struct stat info;
    const bool output = stat(library.c_str(), &info) == 0;
    if (rc == 0) {
        if (path != library || !output ||
            static_cast<uint64_t>(info.st_size) > ConnectMgrPostureModule::sm_rvdLibraryMaxBytes ||
            access(download.c_str(), F_OK) == 0) {
            abort();
        }
    } else if (output || path != download || access(download.c_str(), F_OK) != 0) {
        abort();
    }
    unlink(library.c_str());
    unlink(download.c_str());
    return 0;
}
