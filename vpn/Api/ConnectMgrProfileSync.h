#pragma once
// The gateway's profile manifest and the installed profile it names: the
// pure steps of profile synchronisation, which read only their arguments
// and the file system, so the fuzz targets and tests run them alone.

#include <string>

class ConnectMgrProfileSync {
public:
    // A profile name from the gateway or the agent reduced to its base name;
    // false (and base empty) unless that base name ends in ".xml", so no name
    // from outside can point outside the profile directory.
    static bool ReduceProfileName(const std::string& name, std::string& base);
    // The profile the gateway names: with aggregate authentication from the
    // "file" entry of the configuration's "vpn-profile-manifest" whose
    // "service-type" is serviceType ("user" or "vpn-mgmt"), else from the
    // configuration cookie ("fu", "fh", base URI "bu"). uri is the base URI
    // and the named location; profile its reduced base name (empty, with
    // CONNECTMGR_ERROR_PROFILE_MISMATCH, when the name does not reduce).
    static long ReadProfileManifest(bool aggAuth, const std::string& configXml, const std::string& cookie,
                                    const std::string& serviceType, std::string& profile, std::string& hash,
                                    std::string& uri);
    // The installed profile's SHA-1 (upper-case hex) against the expected
    // text, case-sensitive. 0 for an empty name; CONNECTMGR_ERROR_PROFILE_MISMATCH
    // when the file cannot be hashed, the name does not reduce or the texts
    // differ; an empty expected hash matches any readable file.
    static long VerifyProfileFile(const std::string& directory, const std::string& fileName,
                                  const std::string& expectedHash);
};
