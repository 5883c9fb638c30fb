#pragma once
// Writes one "config-auth" document, the client's side of the gateway's XML
// authentication dialogue: the fixed head every client document carries
// (root, version, device identity, and in version 2 the MAC address list),
// the capabilities, single elements and whole element trees. The text is
// only taken (getDocument), never written to a file.
//
// Everything passes through ZVCSaxWriter, so attribute values and text are
// escaped and a name that is not a valid XML name refuses the document
// (getDocument then hands out an empty text). Callers holding names that
// come from the gateway test them with IsValidName first.
//
// Runs on the connect thread; the device statics are not locked.

#include <list>
#include <map>
#include <string>
#include <utility>

#include "Common/Xml/XmlHierarchicalElement.h"
#include "Common/Xml/ZVCSaxWriter.h"

// The dialogue version: 2 adds the device attributes, the MAC address list,
// the capabilities and the client certificate chains.
enum AGGAUTH_VERSION : unsigned int
{
    AGGAUTH_VERSION_1 = 1,
    AGGAUTH_VERSION_2 = 2
};

class XmlAggAuthWriter : public ZVCSaxWriter {
public:
    XmlAggAuthWriter();
    ~XmlAggAuthWriter() override = default;

    using ZVCSaxWriter::startDocument;
    // Root "config-auth" with "client", "type" and in version 2
    // "aggregate-auth-version"; then "version", "device-id" and, in version
    // 2 with addresses known, "mac-address-list". 0 or the writer's code.
    long startDocument(const std::string& client, const std::string& type, AGGAUTH_VERSION version);
    long addVersion(const std::string& who, const std::string& version);
    long addDeviceId(AGGAUTH_VERSION version);
    long addMacAddressList(AGGAUTH_VERSION version);
    long addCapabilities(AGGAUTH_VERSION version);
    // One element with the attributes given (null: none) and the value as text.
    long addChildlessElement(const std::string& name, const std::string& value,
                             const XmlAttributeList* attributes = nullptr);
    // The tree: attributes in ascending name order, the text, then each
    // child in order.
    long addElement(const XmlHierarchicalElement& element);

    // Written as "device-id" attributes in version 2; replaced whole by
    // AggAuth::SetQZIdexParameters and kept across connections.
    static std::list<std::pair<std::string, std::string>> sm_deviceIDAttribs;
    // MAC address text to whether it belongs to the public interface.
    static std::map<std::string, bool> sm_macAddressMap;
};
