/*
 * Forwards each accessor to the base method of the same name, with no state or logic of its own. A
 * client reads the type, message and entries, writes its answers into the entries through the
 * pointers it gets, and may also pick a group, choose the enrollment authority or cancel. The
 * screen keeps ownership of those entries throughout.
 */
#pragma once
// The prompt screen as the client receives it in UserPromptCB, fills and
// hands back through UserSubmit: the public subset of ConnectPromptInfoBase.

#include <list>
#include <string>

#include "Api/ConnectPromptInfoBase.h"

class ConnectPromptInfo : public ConnectPromptInfoBase {
public:
    explicit ConnectPromptInfo(const std::string& defaultSubmitButtonName);
    // The base copies entry by entry, so each screen owns separate fields and an answer typed into
    // one copy does not show in another.
    ConnectPromptInfo(const ConnectPromptInfo& other) = default;
    ConnectPromptInfo& operator=(const ConnectPromptInfo& other) = default;
    ~ConnectPromptInfo() override;

    ConnectPromptType getConnectPromptType() const { return ConnectPromptInfoBase::getConnectPromptType(); }
    bool isCanceled() const { return ConnectPromptInfoBase::isCanceled(); }
    void setCanceled(bool canceled) { ConnectPromptInfoBase::setCanceled(canceled); }
    UserResponseError getResponseError() const { return ConnectPromptInfoBase::getResponseError(); }
    void setResponseError(UserResponseError error) { ConnectPromptInfoBase::setResponseError(error); }
    unsigned int countPromptEntry() const { return ConnectPromptInfoBase::countPromptEntry(); }
    const std::string& getMessage() const { return ConnectPromptInfoBase::getMessage(); }
    bool hasAuthenticationError() const { return ConnectPromptInfoBase::hasAuthenticationError(); }
    int getAuthenticationError() const { return ConnectPromptInfoBase::getAuthenticationError(); }
    void getListPromptNames(std::list<std::string>& names) const
    {
        ConnectPromptInfoBase::getListPromptNames(names);
    }
    // The pointer is null for an unknown name and stays owned by the screen: assigning to the
    // screen or destroying it deletes the entry.
    PromptEntry* getPromptEntry(const std::string& name) const
    {
        return ConnectPromptInfoBase::getPromptEntry(name);
    }
    const std::list<PromptEntry*>& getListPromptEntry() const
    {
        return ConnectPromptInfoBase::getListPromptEntry();
    }
    bool hasEnrollmentCA() const { return ConnectPromptInfoBase::hasEnrollmentCA(); }
    void setUseEnrollmentCA(bool selected) { ConnectPromptInfoBase::setUseEnrollmentCA(selected); }
    bool setTunnelGroup(const std::string& group) { return ConnectPromptInfoBase::setTunnelGroup(group); }
    const std::string& getSubmitButtonName() const { return ConnectPromptInfoBase::getSubmitButtonName(); }
    bool isEmpty() const { return ConnectPromptInfoBase::isEmpty(); }
};
