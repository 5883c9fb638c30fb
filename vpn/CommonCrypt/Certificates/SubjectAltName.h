#pragma once
// The names a certificate's subject-alternative-name extension carries, by
// kind, each list in the extension's order. Owned by whoever declares it.

#include <list>
#include <map>
#include <string>

class CSubjectAltName {
public:
    CSubjectAltName();
    virtual ~CSubjectAltName();

    // Empties every list and the map.
    void Clear();

    // rfc822Name entries, each up to its first NUL byte.
    std::list<std::string> m_emailAddresses;
    // dNSName entries, each up to its first NUL byte.
    std::list<std::string> m_dnsNames;
    // iPAddress entries as address text (IPv6 fully expanded, upper-case).
    std::list<std::string> m_ipAddresses;

    // Kinds that no parser of this system fills; kept so that records
    // coming from elsewhere have a place for them.
    std::map<std::string, std::string> m_otherNames;
    std::list<std::string> m_uris;
    std::list<std::string> m_directoryNames;
    std::list<std::string> m_registeredIds;
};
