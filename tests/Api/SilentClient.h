#pragma once
// API clients whose callbacks do nothing, for the tests and fuzz targets
// that only need a client object to exist (for its connection manager or
// its state side). A test that records some callbacks derives from one and
// overrides those; the rest stay empty.

#include <list>
#include <string>

#include "Api/ClientIfcBase.h"

namespace clientstub {

// The callbacks every client must provide, all empty. Base is the core
// (ClientIfcBase) or the public API class (ClientIfc).
template <class Base>
class SilentClientOf : public Base {
public:
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string&, MessageType, bool) override {}
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
};

// A bare core: attach refuses it.
using SilentClient = SilentClientOf<ClientIfcBase>;

// Built the way the public API class builds the core (a standalone
// connection at the first look gives the full capabilities), so attach
// accepts it and attaching starts the connect thread.
class UnlockedClient : public SilentClient {
public:
    UnlockedClient()
    {
        setStandaloneConnection(true);
        hasFullCapabilities();
        setStandaloneConnection(false);
    }
};

// The same, and an exit notice does not end the process.
class QuietClient : public UnlockedClient {
public:
    void ExitNoticeCB(const std::string&, int) override {}
};

}  // namespace clientstub
