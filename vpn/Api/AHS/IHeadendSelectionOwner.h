#pragma once
// What a headend selection run needs of the object that started it (the
// client API front): the one call that receives its result.
//
// The starter builds the run (CHeadendSelection) on the API execution
// context's thread, since the run's overall timer joins that context's timer
// list at construction; it hands the run its proxy settings (SetProxy)
// before it starts the run's thread, and it keeps itself alive until the run
// has ended.

#include <string>
#include <vector>

class IHeadendSelectionOwner {
public:
    virtual ~IHeadendSelectionOwner() = default;

    // Called once per run, on a delivering thread of the run's own, with
    // the reason the run was started for, the headend names in the order to
    // try them (possibly empty), the run's result code and, for
    // HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, the proxy's realm and the
    // proxy that asked ("host" or "host:port"), whose screen's credentials
    // go to that proxy alone.
    // HEADENDSELECTION_ERROR_ADDED_TO_CACHE means success with a fresh
    // result that changed the cache text of the global preference file, so
    // the receiver saves that file.
    virtual void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long rc,
                                 const std::string& realm, const std::string& proxyServer) = 0;
};
