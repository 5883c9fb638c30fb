#pragma once
// The form reader: setPromptAttributes' steps over one page of the
// gateway's authentication form, which turn its flat element list into the
// prompt screen and store what the form announces in the connection record.
// Owned by the connection manager and working on its state through the
// back reference; a page's working values live only for the one reading.
// Connect thread.

#include <string>

#include "Api/ConnectMgrCollaborator.h"

class ConnectPromptInfo;
class NVAttributes;
class PromptEntry;
class XmlElement;
class XmlIfcMgr;

class ConnectMgrFormReader : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // One form page into the screen; false when the form is refused or the
    // screen comes out invalid.
    bool readForm(XmlIfcMgr& form, ConnectPromptInfo& screen);

private:
    // The steps, in the order they run on each element; the page's working
    // values are defined with them.
    struct FormPage;
    enum class FormStep;
    void resetFormScreen(ConnectPromptInfo& screen);
    FormStep readFormElement(XmlElement* element, FormPage& page, ConnectPromptInfo& screen);
    void formBanner(XmlElement* element, const std::string& name, const FormPage& page,
                    ConnectPromptInfo& screen);
    FormStep formElementKind(const std::string& name, NVAttributes& attributes, FormPage& page,
                             ConnectPromptInfo& screen);
    void formAuthElement(NVAttributes& attributes, FormPage& page);
    void formSuccessBanner(XmlElement* element, const std::string& name, const FormPage& page);
    void formEnrollmentCA(const std::string& name, NVAttributes& attributes, ConnectPromptInfo& screen);
    void formSingleSignOn(XmlElement* element, const std::string& name, ConnectPromptInfo& screen);
    void formMessage(XmlElement* element, const std::string& name, NVAttributes& attributes, FormPage& page,
                     ConnectPromptInfo& screen);
    FormStep formChoice(XmlElement* element, const std::string& name, NVAttributes& attributes,
                        FormPage& page, ConnectPromptInfo& screen);
    void formOption(XmlElement* element, NVAttributes& attributes, FormPage& page);
    FormStep formField(XmlElement* element, NVAttributes& attributes, FormPage& page,
                       ConnectPromptInfo& screen);
    FormStep formInputField(XmlElement* element, NVAttributes& attributes, const std::string& type,
                            ConnectPromptInfo& screen);
    void finishFormChoice(FormPage& page, ConnectPromptInfo& screen);
    void finishFormScreen(FormPage& page, ConnectPromptInfo& screen);
    void formTokenPrompts(FormPage& page, PromptEntry* groupList, PromptEntry* userName,
                          PromptEntry* password, ConnectPromptInfo& screen);
};
