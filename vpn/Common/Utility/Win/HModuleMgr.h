#pragma once
// Holds one dynamically loaded library (dlopen) and closes it when the
// holder goes away, loads another, takes over another holder's library or
// adopts a foreign handle. Addresses from STGetProcAddress are valid only
// while the holder keeps the library open. One thread at a time.

#include <dlfcn.h>

#include <cstdint>
#include <memory>

#include "Common/Utility/FreeWith.h"

class CHModuleMgr {
public:
    CHModuleMgr();
    ~CHModuleMgr();
    CHModuleMgr(const CHModuleMgr&) = delete;

    // Closes the library held, then takes over source's handle and leaves
    // source empty (a move through a plain reference). Self-assignment does
    // nothing.
    CHModuleMgr& operator=(CHModuleMgr& source);

    // STLoadLibraryEx with lazy binding.
    long STLoadLibrary(const char* file, bool quiet);
    // Closes the library held, then opens file with the dlopen flags given.
    // GLOBAL_ERROR_BAD_PARAMETER for a null file; GLOBAL_ERROR_NOT_INITIALIZED
    // when it cannot be opened (logged unless quiet).
    long STLoadLibraryEx(const char* file, uint32_t flags, bool quiet);
    // GLOBAL_ERROR_UNEXPECTED when nothing is held, GLOBAL_ERROR_BAD_PARAMETER
    // for a null name, GLOBAL_ERROR_NULL_POINTER (address null) when the
    // symbol is missing.
    long STGetProcAddress(void*& address, const char* symbol);
    // 0 when nothing is held. The handle is forgotten even when dlclose
    // fails (GLOBAL_ERROR_UNEXPECTED).
    long STFreeLibrary();

    // Closes the library held, then owns handle.
    void Attach(void* handle);
    // Hands the handle out without closing it.
    void* Detach();

private:
    // Both loads; function is the public entry the failure log names.
    long loadLibrary(const char* file, uint32_t flags, bool quiet, const char* function);

    // dlclose without the error report; STFreeLibrary does the reporting one.
    std::unique_ptr<void, FreeWith<dlclose>> m_handle;  // null when nothing is held
};
