#pragma once
// The part of a host description that every kind of host shares: name,
// address, certificate policy, primary protocol and the IKE settings. The
// profile's host entries implement it; the connection manager reads hosts
// through it.

#include <string>

class IHostData {
public:
    virtual void setHostName(const std::string& name) = 0;
    virtual std::string getHostName() const = 0;
    virtual void setHostAddress(const std::string& address) = 0;
    // The address, or the host name when no address is set.
    virtual std::string getHostAddress() const = 0;
    virtual void setCertificatePolicy(const std::string& policy) = 0;
    virtual std::string getCertificatePolicy() const = 0;
    virtual void setPrimaryProtocol(const std::string& protocol) = 0;
    virtual std::string getPrimaryProtocol() const = 0;
    virtual void setStandardAuthOnly(bool standardOnly) = 0;
    virtual bool getStandardAuthOnly() const = 0;
    virtual void setAuthMethodDuringIKENegotiation(const std::string& method) = 0;
    virtual std::string getAuthMethodDuringIKENegotiation() const = 0;
    virtual void setIKEIdentity(const std::string& identity) = 0;
    virtual std::string getIKEIdentity() const = 0;
    virtual void setCertAuthHash(const std::string& hash) = 0;
    virtual std::string getCertAuthHash() const = 0;
    virtual bool getHostInProfile() const = 0;
    virtual void setHostInProfile(bool inProfile) = 0;
    virtual ~IHostData() = default;
};
