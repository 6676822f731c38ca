// The wizard pages' base classes. A page is a modeless child dialog of the main wizard dialog,
// made from a template of the language resource library on its first show and only hidden when
// the wizard moves on, so it keeps its controls' state. The page sequence calls its hooks; each
// has a default, so a page overrides only what it needs.
#pragma once

#include <cstdint>

#include "frame/frame_dialog.h"
#include "platform/installer.h"

class CInstMainDlg;
class CInstValueList;
class CCmdLineParams;

class CInstDialog : public CDialog {
public:
    CInstDialog(std::uint32_t templateId, CInstMainDlg* mainDialog, CInstValueList* valueList);
    ~CInstDialog() override;

    void SetMainDialog(CInstMainDlg* mainDialog);
    void SetValueList(CInstValueList* valueList) { m_pValueList = valueList; }
    CInstMainDlg* GetMainDialog() const { return m_pMainDlg; }
    std::uint32_t GetTemplateId() const { return m_nTemplateId; }

    // The hooks, in the order the sequence knows them.
    // Loads the page's template and makes its window under the main dialog: non-zero on success.
    virtual int Create();
    // Places the page in the main dialog and shows it: 0.
    virtual int Show();
    // Before the wizard leaves the page for Next (1), Back (12) or a jump code: 0 lets it move;
    // any other value keeps the page and becomes the button's result.
    virtual int ValidateData(int code);
    virtual void MiscButton();
    // First, for every button: 0 keeps the code, 999 ignores the press, another value replaces it.
    virtual int PreProcessButton(int code);
    // True skips the page in the direction of travel.
    virtual bool Pass();
    virtual int SetInstallerHandle(plat::MSIHANDLE handle);
    virtual int OnBroadcast(std::intptr_t value);

    // Lets go of the window and the template (the sequence's DestroyPages).
    void DestroyPage();

protected:
    // A click of control 1 inside the page only takes the controls' data into the members.
    void OnOK() override;
    void OnCancel() override;

    const plat::ui::DialogTemplate* m_pDialogTemplate = nullptr;
    CInstMainDlg* m_pMainDlg;
    CInstValueList* m_pValueList;
    std::uint32_t m_nTemplateId;
};

class CInstChildDialog : public CInstDialog {
public:
    CInstChildDialog(std::uint32_t templateId, CInstMainDlg* mainDialog, CInstValueList* valueList)
        : CInstDialog(templateId, mainDialog, valueList) {}

    int Show() override;
    virtual int SetParamTable(CCmdLineParams* params);
    virtual int OnParamsProcessed(CCmdLineParams* params);
};
