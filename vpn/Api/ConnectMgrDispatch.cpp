// Gateway response dispatch: the next step of an attempt after each
// exchange with the gateway, taken by the response dispatch
// (ConnectMgrResponseDispatch). Runs on the connect thread (the caller's
// thread without one).

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrResponseDispatch.h"

bool ConnectMgr::processIfcData() { return m_responseDispatch->dispatch(); }
