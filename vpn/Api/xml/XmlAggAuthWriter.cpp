/*
 * Builds the client's XML messages by chaining ZVCSaxWriter calls, each step returning 0 or the
 * first nonzero code, which ends the chain. startDocument has to run first: it opens the root and
 * writes the head beneath it, and leaves the root open so that capabilities, single elements or
 * trees can follow. The flat elements go through addChildlessElement, while addElement walks a
 * tree by recursion. The device attributes and MAC addresses are static, so all writers share them
 * and they must be filled before startDocument runs.
 */
#include "Api/xml/XmlAggAuthWriter.h"

#include "Common/Utility/OSVersion.h"
#include "Common/Utility/SecureString.h"
#include "include/ProductVersion.h"

std::list<std::pair<std::string, std::string>> XmlAggAuthWriter::sm_deviceIDAttribs;
std::map<std::string, bool> XmlAggAuthWriter::sm_macAddressMap;

namespace {

// Wipes the attribute values of a copied list before it is released: they
// may hold answers or session values.
struct WipedAttributes {
    XmlAttributeList list;
    ~WipedAttributes()
    {
        // Taken by reference so that the wipe reaches the strings held in the list; a copy would
        // leave them untouched.
        for (auto& attribute : list) {
            SecureString<std::string>::Reset(attribute.second);
        }
    }
};

}  // namespace

XmlAggAuthWriter::XmlAggAuthWriter() : ZVCSaxWriter("", "", "config-auth") {}

long XmlAggAuthWriter::startDocument(const std::string& client, const std::string& type,
                                     AGGAUTH_VERSION version)
{
    XmlAttributeList root{{"client", client}, {"type", type}};
    // A version 1 root carries only client and type; the extra attribute tells the gateway that
    // the version 2 elements may follow.
    if (version == AGGAUTH_VERSION_2) {
        root.emplace_back("aggregate-auth-version", "2");
    }
    long rc = ZVCSaxWriter::startDocument(&root);
    if (rc != 0) {
        return rc;
    }
    rc = addVersion("vpn", KEYSTRAND_CLIENT_VERSION_TEXT);
    if (rc != 0) {
        return rc;
    }
    rc = addDeviceId(version);
    if (rc != 0) {
        return rc;
    }
    return addMacAddressList(version);
}

long XmlAggAuthWriter::addVersion(const std::string& who, const std::string& version)
{
    XmlAttributeList attributes{{"who", who}};
    return addChildlessElement("version", version, &attributes);
}

long XmlAggAuthWriter::addDeviceId(AGGAUTH_VERSION version)
{
    if (version != AGGAUTH_VERSION_2) {
        return addChildlessElement("device-id", "mac-intel");
    }
    // Like every attribute set, these are keyed by name: sorted, and a later
    // pair replaces an earlier one of the same name.
    std::map<std::string, std::string> byName;
    // With the pairs b=1, a=2, b=3 the map ends as a=2, b=3, and the element is written with the
    // attributes in that order.
    for (const auto& pair : sm_deviceIDAttribs) {
        byName[pair.first] = pair.second;
    }
    XmlAttributeList attributes(byName.begin(), byName.end());
    return addChildlessElement("device-id", "mac-intel", &attributes);
}

long XmlAggAuthWriter::addMacAddressList(AGGAUTH_VERSION version)
{
    // With no address known the element is left out altogether, not written empty, and this counts
    // as success.
    if (version != AGGAUTH_VERSION_2 || sm_macAddressMap.empty()) {
        return 0;
    }
    long rc = startElement("mac-address-list", nullptr);
    if (rc != 0) {
        return rc;
    }
    const XmlAttributeList publicInterface{{"public-interface", "true"}};
    for (const auto& entry : sm_macAddressMap) {
        // The map yields the addresses in ascending text order. One that is not on the public
        // interface gets no attribute at all, not a "false" value.
        rc = addChildlessElement("mac-address", entry.first, entry.second ? &publicInterface : nullptr);
        if (rc != 0) {
            return rc;
        }
    }
    return endElement("mac-address-list");
}

long XmlAggAuthWriter::addCapabilities(AGGAUTH_VERSION version)
{
    // Version 1 has no such element, so callers may call this for either version.
    if (version != AGGAUTH_VERSION_2) {
        return 0;
    }
    long rc = startElement("capabilities", nullptr);
    if (rc != 0) {
        return rc;
    }
    std::list<std::string> methods{"multiple-cert", "single-sign-on", "single-sign-on-v2"};
    // The system browser can only hand the login back from 10.15 on.
    if (IsOS_MacOSX_10_15_OrGreater()) {
        methods.push_back("single-sign-on-external-browser");
    }
    for (const std::string& method : methods) {
        rc = addChildlessElement("auth-method", method);
        if (rc != 0) {
            return rc;
        }
    }
    return endElement("capabilities");
}

long XmlAggAuthWriter::addChildlessElement(const std::string& name, const std::string& value,
                                           const XmlAttributeList* attributes)
{
    long rc = startElement(name, attributes);
    if (rc != 0) {
        return rc;
    }
    rc = characters(value);
    if (rc != 0) {
        return rc;
    }
    return endElement(name);
}

long XmlAggAuthWriter::addElement(const XmlHierarchicalElement& element)
{
    // Declared before the first step that can fail, so its destructor wipes the values on early
    // returns too. Each level of the recursion holds its own copy until its whole subtree is
    // written.
    WipedAttributes attributes;
    element.getAttributesList(attributes.list);
    long rc = startElement(element.m_name, &attributes.list);
    if (rc != 0) {
        return rc;
    }
    rc = characters(element.m_value);
    if (rc != 0) {
        return rc;
    }
    for (const std::unique_ptr<XmlHierarchicalElement>& child : element.m_children) {
        // A failure deep in the tree travels up through each level unchanged, and no further
        // sibling or end tag is written.
        rc = addElement(*child);
        if (rc != 0) {
            return rc;
        }
    }
    return endElement(element.m_name);
}
