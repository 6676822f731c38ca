/*
 * Supplies the default behaviour of wizard pages. Create loads the template and makes the window
 * under the main dialog, Show places it, and DestroyPage releases both; the other hooks answer
 * with neutral values that let the wizard proceed. CInstChildDialog changes only the placement,
 * which depends on the kind of main dialog.
 */
#include "frame/inst_dialog.h"

#include "frame/inst_main_dlg.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/ui/window.h"

using namespace plat::ui;

CInstDialog::CInstDialog(std::uint32_t templateId, CInstMainDlg* mainDialog,
                         CInstValueList* valueList)
    : CDialog(mainDialog),
      m_pMainDlg(mainDialog),
      m_pValueList(valueList),
      m_nTemplateId(templateId) {}

CInstDialog::~CInstDialog() = default;

// Create uses m_pMainDlg as the parent, so the member and the base class's parent are changed
// together.
void CInstDialog::SetMainDialog(CInstMainDlg* mainDialog) {
    m_pMainDlg = mainDialog;
    SetParent(mainDialog);
}

int CInstDialog::Create() {
    m_pDialogTemplate = LoadDialogTemplate(m_nTemplateId);
    return CreateIndirect(m_pDialogTemplate, m_pMainDlg) ? 1 : 0;
}

int CInstDialog::Show() {
    setWindowPos(m_hWnd, nullptr, 0, 60, 498, 254, SWP_NOZORDER | SWP_NOOWNERZORDER);
    showWindow(m_hWnd, SW_SHOW);
    return 0;
}

int CInstDialog::ValidateData(int) { return 0; }
void CInstDialog::MiscButton() {}
int CInstDialog::PreProcessButton(int) { return 0; }
bool CInstDialog::Pass() { return false; }
int CInstDialog::SetInstallerHandle(plat::MSIHANDLE) { return 0; }
int CInstDialog::OnBroadcast(std::intptr_t) { return 0; }

void CInstDialog::DestroyPage() {
    // The window goes before the template it was made from. Clearing the pointer afterwards keeps
    // a second call from freeing the template twice.
    DestroyWindow();
    if (m_pDialogTemplate) FreeDialogTemplate(m_pDialogTemplate);
    m_pDialogTemplate = nullptr;
}

void CInstDialog::OnOK() {
    if (!UpdateData(true)) FrameTrace(L"UpdateData failed during dialog termination.");
}

// Escape reaches the main dialog's own handling; a page is never ended by it.
void CInstDialog::OnCancel() {}

// On the skinned main dialog the page goes into its page area; on the plain one where the base
// puts it.
int CInstChildDialog::Show() {
    auto* skinned = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (!skinned) return CInstDialog::Show();
    // Must run before PageArea is read, so the rectangle is up to date.
    skinned->ComputePageArea();
    RECT r = skinned->PageArea();
    // Without SWP_NOZORDER the null window means the top of the z-order, so the page also rises
    // above its siblings.
    setWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER);
    showWindow(m_hWnd, SW_SHOW);
    return 0;
}

int CInstChildDialog::SetParamTable(CCmdLineParams*) { return 0; }
int CInstChildDialog::OnParamsProcessed(CCmdLineParams*) { return 0; }
