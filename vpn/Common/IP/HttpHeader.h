#pragma once
// A block of HTTP header text split into named fields, and the response form
// that adds the status line and the questions the gateway dialogue and the
// headend probes ask of a response: redirects, cookies, Location, content
// type, proxy-authentication challenges and whether a gateway of this system
// answered.
//
// Plain values used on one thread at a time; no lock. Field names are kept
// lower-cased, values as received after trimming.

#include <list>
#include <map>
#include <string>

// A lower-cased copy (C-locale tolower per character).
std::string MakeLowercase(const std::string& text);

class CHttpHeader {
public:
    CHttpHeader();
    virtual ~CHttpHeader();

    // Replaces every field by those of the block; false for an empty block,
    // which leaves the fields untouched. Lines without a colon are skipped.
    bool set(const std::string& text);
    bool empty() const;
    void clear();

    int getFieldCount(const std::string& name) const;
    // The value when exactly one field has the name, else empty.
    std::string getFieldValueUnique(const std::string& name) const;
    std::list<std::string> getFieldValues(const std::string& name) const;

    bool addField(const std::string& name, const std::string& value);
    bool addField(const std::string& line);
    bool removeField(const std::string& name);

    // Strips spaces and carriage returns from both ends; tabs stay.
    std::string TrimWhiteSpace(const std::string& text) const;

private:
    // Splits one trimmed line at its first colon; false when either part
    // ends up empty or there is no colon.
    bool splitLine(const std::string& line, std::string& name, std::string& value) const;

    std::multimap<std::string, std::string> m_fields;
};

class CHttpHeaderResponse : public CHttpHeader {
public:
    CHttpHeaderResponse();
    ~CHttpHeaderResponse() override;

    // Status line plus fields; false (nothing changed) for an empty text or a
    // status line without a protocol or a code.
    bool set(const std::string& text);

    std::string getHttpVersionFromLine(const std::string& line) const;
    std::string getHttpResponseCodeFromLine(const std::string& line) const;

    const std::string& getVersion() const { return m_version; }
    const std::string& getResponseCode() const { return m_responseCode; }
    // The transport writes libcurl's numeric status here after each exchange.
    void setResponseCode(const std::string& code) { m_responseCode = code; }

    // Same length, and each pattern character is 'x' or equal to the code's.
    bool isResponseCode(const std::string& pattern) const;
    bool isRedirect() const;
    bool isRedirectFound() const;
    bool isNotFound() const;
    bool isOk() const;
    bool isProxyAuthRequest() const;

    std::list<std::string> getCookies() const;
    int getCookieCount() const;
    std::string getLocation() const;
    std::string getContentType() const;
    std::list<std::string> getProxyAuthStrings() const;
    int getGenericFieldCount(const std::string& name) const;
    std::string getUniqueGenericFieldValue(const std::string& name) const;

    bool isContentTypeText() const;
    bool isContentTypeHTML() const;
    bool isContentTypeXML() const;
    bool isContentTypePLAINTEXT() const;
    bool isContentTypePKCS12() const;

    // Only answered for a 407 carrying at least one challenge.
    std::list<std::string> getProxyAuthSchemes() const;
    std::string getProxyAuthParams(const std::string& scheme) const;
    std::string getProxyAuthRealm(const std::string& scheme) const;

    // True when the response names this system's gateway protocol.
    bool hasVelmoraHeader() const;

private:
    bool contentTypeContains(const std::string& what) const;

    std::string m_version;
    std::string m_responseCode;
};
