/*
 * Carries the settings of one host entry from the code that builds it to the code that reads it.
 * The constructor copies its arguments into the members, and the getters return copies in turn, so
 * a caller's later changes do not reach the entry.
 */
#pragma once
// The public value of one profile host for API clients. A plain value,
// copied freely.

#include <string>

#include "Api/HostProfile.h"

class HostEntry {
public:
    // The first four parameters are all strings and stand in another order than the members, so
    // swapped arguments still compile; check the order at each call.
    HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
              const std::string& profileName, const CertAuthMode& certPolicy, const std::string& certHash,
              const std::string& certCommonName, const bool& activateOnImport,
              const ConnectProtocolType& protocol, const USER_AUTH_METHOD& ipsecAuthMethod,
              const std::string& ikeIdentity)
        : m_profileName(profileName),
          m_userGroup(userGroup),
          m_name(name),
          m_host(host),
          m_certPolicy(certPolicy),
          m_certHash(certHash),
          m_certCommonName(certCommonName),
          m_activateOnImport(activateOnImport),
          m_protocol(protocol),
          m_ikeIdentity(ikeIdentity),
          m_ipsecAuthMethod(ipsecAuthMethod)
    {}
    // Declaring this constructor and the destructor suppresses the implicit move operations, so a
    // std::move of an entry still copies its strings.
    HostEntry(const HostEntry& other) = default;
    ~HostEntry() = default;

    std::string getName() const { return m_name; }
    std::string getHost() const { return m_host; }
    std::string getUserGroup() const { return m_userGroup; }
    std::string getProfileName() const { return m_profileName; }
    CertAuthMode getCertAuthMode() const { return m_certPolicy; }
    std::string getCertHash() const { return m_certHash; }
    std::string getCertCommonName() const { return m_certCommonName; }
    bool isActiveOnImport() const { return m_activateOnImport; }
    ConnectProtocolType getConnectionProtocol() const { return m_protocol; }
    std::string getIKEIdentity() const { return m_ikeIdentity; }
    USER_AUTH_METHOD getIPsecAuthMethod() const { return m_ipsecAuthMethod; }

private:
    // Members are initialised in this order, whatever the initialiser list says; keep the two in
    // step.
    std::string m_profileName;
    std::string m_userGroup;
    std::string m_name;
    std::string m_host;
    CertAuthMode m_certPolicy;
    std::string m_certHash;
    std::string m_certCommonName;
    bool m_activateOnImport;
    ConnectProtocolType m_protocol;
    std::string m_ikeIdentity;
    USER_AUTH_METHOD m_ipsecAuthMethod;
};
