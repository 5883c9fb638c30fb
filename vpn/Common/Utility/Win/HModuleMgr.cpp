/*
 * Keeps at most one dlopen handle and routes each replacement through STFreeLibrary, so that a
 * failing dlclose is logged. Both public loads end in loadLibrary, and a symbol lookup needs a
 * handle from a load or from Attach.
 */
#include "Common/Utility/Win/HModuleMgr.h"

#include <dlfcn.h>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {
const char* lastLoaderError()
{
    // dlerror clears the message as it returns it, so it is called once and its result kept.
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}
}  // namespace

CHModuleMgr::CHModuleMgr() = default;

CHModuleMgr::~CHModuleMgr() { STFreeLibrary(); }

CHModuleMgr& CHModuleMgr::operator=(CHModuleMgr& source)
{
    if (&source != this) {
        // Detach empties source before Attach closes the library held here, so the two holders
        // never own the same handle.
        Attach(source.Detach());
    }
    return *this;
}

long CHModuleMgr::STLoadLibrary(const char* file, bool quiet)
{
    return loadLibrary(file, RTLD_LAZY, quiet, __FUNCTION__);
}

long CHModuleMgr::STLoadLibraryEx(const char* file, uint32_t flags, bool quiet)
{
    return loadLibrary(file, flags, quiet, __FUNCTION__);
}

long CHModuleMgr::loadLibrary(const char* file, uint32_t flags, bool quiet, const char* function)
{
    // This comes before the checks, so a null file or a failed load still leaves the holder empty.
    STFreeLibrary();
    if (file == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_handle.reset(dlopen(file, static_cast<int>(flags)));
    if (m_handle == nullptr) {
        if (!quiet) {
            CAppLog::LogReturnCode(function, __FILE__, __LINE__, 'W', "dlopen", 0, lastLoaderError(), "%s",
                                   file);
        }
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    return 0;
}

long CHModuleMgr::STGetProcAddress(void*& address, const char* symbol)
{
    if (m_handle == nullptr) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (symbol == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Drops any older error, so the text logged below belongs to this lookup.
    dlerror();
    address = dlsym(m_handle.get(), symbol);
    // A symbol whose address really is null also counts as missing.
    if (address == nullptr) {
        APPLOG_DEBUG('W', "dlsym error for %s: %s", symbol, lastLoaderError());
        return GLOBAL_ERROR_NULL_POINTER;
    }
    return 0;
}

long CHModuleMgr::STFreeLibrary()
{
    if (m_handle == nullptr) {
        return 0;
    }
    // Closed here rather than by the holder, so a failure is reported.
    if (dlclose(m_handle.release()) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "dlclose", 0xFFFFFFFFu, "%s", lastLoaderError());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

void CHModuleMgr::Attach(void* handle)
{
    STFreeLibrary();
    // The holder is already empty here, so reset stores the handle without running its own
    // dlclose.
    m_handle.reset(handle);
}

// The caller owns the handle from here.
void* CHModuleMgr::Detach() { return m_handle.release(); }
