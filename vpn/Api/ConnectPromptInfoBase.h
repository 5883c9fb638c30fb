#pragma once
// One question put to the user: a message, an ordered list of prompt fields
// that the screen owns, the submit button's name, the kind of screen and
// the flags that travel back with the answer. Screens cross threads only as
// copies; copying copies every field, and reset or destruction wipes the
// free-text values before the fields go.
//
// No locks: one thread at a time (the API front guards its pending screen).

#include <cstdint>
#include <list>
#include <string>

#include "Api/PromptEntry.h"
#include "Api/RoadRequest.h"

// Kind of screen.
enum ConnectPromptType : unsigned int
{
    ConnectPrompt_None = 0,
    ConnectPrompt_Credentials = 1,
    ConnectPrompt_Proxy = 2,
    ConnectPrompt_CertificateImport = 3,
    ConnectPrompt_State = 4,
    ConnectPrompt_SingleSignOn = 5,
    ConnectPrompt_SingleSignOnLogout = 6,
    ConnectPrompt_SingleSignOnLogin = 7
};

// Error the client attaches to its answer; 0 means none.
enum UserResponseError : unsigned int
{
    UserResponseError_None = 0,
    UserResponseError_Unexpected = 1,
    UserResponseError_ServerCertificate = 2,
    UserResponseError_SsoNavigation = 3,
    UserResponseError_SsoCookie = 4,
    UserResponseError_NavigationTimeout = 5,
    UserResponseError_MissingLibraries = 6,
    UserResponseError_ClientCertificate = 7,
    UserResponseError_Aborted = 8
};

class ConnectPromptInfoBase {
public:
    explicit ConnectPromptInfoBase(const std::string& defaultSubmitButtonName);
    ConnectPromptInfoBase(const ConnectPromptInfoBase& other);
    ConnectPromptInfoBase& operator=(const ConnectPromptInfoBase& other);
    virtual ~ConnectPromptInfoBase();

    // Wipes and deletes every field and returns the screen to its state
    // after construction; autoSubmit, the response error, the certificate
    // notice and the default button name stay.
    void reset();

    void setMessage(const std::string& message);
    // The authentication error's text when there is one; else the
    // certificate notice when the chosen group needs no credentials; else
    // the message.
    const std::string& getMessage() const;

    void setAuthenticationError(int error) { m_authError = error; }
    int getAuthenticationError() const { return m_authError; }
    bool hasAuthenticationError() const { return m_authError != 0; }
    void setAuthenticationErrorMessage(const std::string& text) { m_authErrorMessage = text; }
    std::string getAuthenticationErrorMessage() const { return m_authErrorMessage; }

    void setSubmitButtonName(const std::string& name) { m_submitButtonName = name; }
    const std::string& getSubmitButtonName() const { return m_submitButtonName; }

    void setConnectPromptType(ConnectPromptType type) { m_connectPromptType = type; }
    ConnectPromptType getConnectPromptType() const { return m_connectPromptType; }
    void setCanceled(bool canceled) { m_canceled = canceled; }
    bool isCanceled() const { return m_canceled; }
    void setResponseError(UserResponseError error) { m_responseError = error; }
    UserResponseError getResponseError() const { return m_responseError; }
    void setHasEnrollmentCA(bool available) { m_enrollmentCAAvailable = available; }
    bool hasEnrollmentCA() const { return m_enrollmentCAAvailable; }
    void setUseEnrollmentCA(bool selected) { m_enrollmentCASelected = selected; }
    bool useEnrollmentCA() const { return m_enrollmentCASelected; }
    void setAgentRequest(bool agentRequest) { m_agentRequest = agentRequest; }
    bool isAgentRequest() const { return m_agentRequest; }
    // The agent's request this screen was shown for (0: none), so that its
    // answer reaches that request alone.
    void setAgentRequestId(uint64_t id) { m_agentRequestId = id; }
    uint64_t getAgentRequestId() const { return m_agentRequestId; }
    // The proxy (scheme, host and port, see ProxyIfc::shownForKey) a proxy
    // screen was shown for, so that its answer reaches that proxy alone.
    void setProxyShownFor(const std::string& key) { m_proxyShownFor = key; }
    const std::string& getProxyShownFor() const { return m_proxyShownFor; }
    void setAutoSubmit(bool autoSubmit) { m_autoSubmit = autoSubmit; }
    bool isAutoSubmit() const { return m_autoSubmit; }
    // 1 idle (the default), 2 busy: a screen shown while a connect request runs.
    void setActivity(uint32_t activity) { m_activity = activity; }
    uint32_t getActivity() const { return m_activity; }
    // The headend selection's proxy screen this is (0: none), so that only
    // the answer to the selection's current screen reaches a selection run.
    void setSelectionScreenId(uint64_t id) { m_selectionScreenId = id; }
    uint64_t getSelectionScreenId() const { return m_selectionScreenId; }
    // The enrollment request this screen was shown for (0: none), so that
    // its answers reach that request alone.
    void setEnrollmentRequestId(uint64_t id) { m_enrollmentRequestId = id; }
    uint64_t getEnrollmentRequestId() const { return m_enrollmentRequestId; }
    // The connect request this screen was shown for (none: no request's
    // road made it), so that its answer goes nowhere once that request has
    // ended, even after another was taken. Its number, 0 for none.
    void setConnectRequest(const RoadRequest& request) { m_connectRequest = request; }
    const RoadRequest& getConnectRequest() const { return m_connectRequest; }
    uint64_t getConnectRequestNumber() const { return m_connectRequest.number(); }

    // Both take ownership of the field.
    void addPromptEntry(PromptEntry* entry);
    void insertPromptEntry(PromptEntry* entry);
    // Deletes every field of that kind; the others keep their order.
    void removeMatchingPromptEntry(PromptType type);
    void clearPasswordData();

    const std::list<PromptEntry*>& getListPromptEntry() const { return m_promptEntries; }
    unsigned int countPromptEntry() const { return static_cast<unsigned int>(m_promptEntries.size()); }
    // Appends every field's name, in screen order, to names (not emptied).
    void getListPromptNames(std::list<std::string>& names) const;
    // The last field of that name, or null; the screen keeps ownership.
    PromptEntry* getPromptEntry(const std::string& name) const;
    PromptEntry* getFirstPromptEntryOfType(PromptType type) const;

    bool valid() const;
    // True when no enabled, visible field waits for the user's input.
    bool isEmpty() const;
    // Chooses a tunnel group and fits the credential fields to it.
    bool setTunnelGroup(const std::string& group);
    std::string toString() const;

private:
    std::string m_message;
    std::string m_certAuthMessage;
    std::string m_authErrorMessage;
    std::string m_defaultSubmitButtonName;
    std::string m_submitButtonName;
    // Raw pointers because getListPromptEntry hands this list out; the
    // screen owns every field and deletes it in reset and removeMatchingPromptEntry.
    std::list<PromptEntry*> m_promptEntries;
    ConnectPromptType m_connectPromptType;
    bool m_canceled;
    UserResponseError m_responseError;
    int m_authError;
    bool m_enrollmentCAAvailable;
    bool m_enrollmentCASelected;
    bool m_agentRequest;
    uint64_t m_agentRequestId;
    std::string m_proxyShownFor;
    bool m_autoSubmit;
    uint32_t m_activity;
    uint64_t m_selectionScreenId;
    uint64_t m_enrollmentRequestId;
    RoadRequest m_connectRequest;
};
