/*
 * Drives the wizard's page table from one button press to the next. A press goes through the
 * current page's PreProcessButton, which may replace the code, then its ValidateData, then
 * MoveToNextPosition and ShowCurrent. m_pCurrent and m_pPrevious are the state these steps share:
 * the first names the entry to show, the second the page to hide. The installer variant adds a
 * command line: SetInstallerHandle reads it, SetupParamTable parses it and ProcessParams acts on
 * it, so they must run in that order.
 */
#include "frame/inst_sequence.h"

#include <algorithm>

#include "frame/frame_log.h"
#include "frame/inst_dialog.h"
#include "frame/inst_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/format.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

namespace {

bool contains(const std::vector<CInstChildDialog*>& set, CInstChildDialog* page) {
    return std::find(set.begin(), set.end(), page) != set.end();
}

}  // namespace

CInstDlgSequence::CInstDlgSequence(DlgSequenceEntry* table, CInstMainDlg* mainDialog)
    : m_pTable(table), m_pMainDlg(mainDialog) {
    if (!m_pMainDlg) {
        m_ownedMainDlg = std::make_unique<CInstMainDlg>(this);
        m_pMainDlg = m_ownedMainDlg.get();
    }
    // The pages keep bare pointers to the dialog and to a member of this object, so they must not
    // use either once the sequence is gone.
    for (DlgSequenceEntry* e = m_pTable; e->page; ++e) {
        e->page->SetMainDialog(m_pMainDlg);
        e->page->SetValueList(&m_ValueList);
    }
}

// Defined here because the header only forward-declares CInstMainDlg, and unique_ptr needs the
// complete type to delete it.
CInstDlgSequence::~CInstDlgSequence() = default;

int CInstDlgSequence::Start() {
    SetToBeginPosition();
    ShowCurrent();
    return 0;
}

void CInstDlgSequence::SetToBeginPosition() {
    for (DlgSequenceEntry* e = m_pTable; e->page; ++e) {
        if (e->position == BeginPosition) {
            m_pCurrent = e;
            return;
        }
    }
    // Falling back to the first row keeps m_pCurrent non-null, which ProcessButton relies on; the
    // table therefore needs at least one page.
    m_pCurrent = m_pTable;
    FrameTrace(plat::wsprintf(
        L"unable to obtain a BeginPosition defaulting to Dialog with sequence number of %d",
        m_pTable->position));
}

bool CInstDlgSequence::IsAtEnd() const {
    return m_pCurrent && m_pCurrent.load()->next == EndPosition;
}

// Answers 0 when the press was carried out as given and 999 when the page vetoed or remapped it:
// with Next (1) mapped to Back (12) the wizard moves back and still answers 999. A non-zero
// ValidateData result is returned unchanged, before any move.
int CInstDlgSequence::ProcessButton(int code) {
    int r = m_pCurrent.load()->page->PreProcessButton(code);
    if (r == 0) r = code;
    if (r == kSeqStay) return kSeqStay;
    if (r == kButtonCancel) return kSeqHandled;
    if (r == kButtonMisc) {
        m_pCurrent.load()->page->MiscButton();
        return kSeqHandled;
    }
    if (int v = m_pCurrent.load()->page->ValidateData(r)) return v;
    if (IsAtEnd() && r == kButtonNext) return kSeqFinished;
    if (int m = MoveToNextPosition(r, false)) return m;
    if (ShowCurrent() == kSeqPageFailed) return kSeqPageFailed;
    return r == code ? kSeqHandled : kSeqStay;
}

// Calls itself for each page that asks to be passed. Those inner calls set keepPrevious, so
// m_pPrevious stays the page the user left, the one with a window to hide, and not a passed page
// that was never shown.
int CInstDlgSequence::MoveToNextPosition(int code, bool keepPrevious) {
    DlgSequenceEntry* saved = m_pPrevious;
    DlgSequenceEntry* left = keepPrevious ? m_pPrevious : m_pCurrent.load();
    if (!keepPrevious) m_pPrevious = m_pCurrent;
    int target = 0;
    if (const DlgJumpEntry* j = m_pCurrent.load()->jumps) {
        while (j->code != 0 && j->code != code) ++j;
        // A code not in the list stops at the closing pair, so that pair's position becomes the
        // target; with {0, 0} it is 0 and the search below normally fails. Next and Back override
        // any jump.
        target = j->position;
    }
    if (code == kButtonNext) target = m_pCurrent.load()->next;
    if (code == kButtonBack) target = m_pCurrent.load()->previous;
    if (target == 0) {
        FrameTrace(L"Warning: nPosition = 0.  Possible array error.");
        m_pPrevious = saved;
    }
    DlgSequenceEntry* found = nullptr;
    for (DlgSequenceEntry* e = m_pTable; e->page; ++e) {
        if (e->position == target) {
            found = e;
            break;
        }
    }
    if (!found) {
        FrameTrace(L"unable to obtain a MoveToNextPosition defaulting to SetToBeginPosition");
        // The move did not happen as asked, so previous goes back to what it was before the press.
        m_pPrevious = saved;
        // The page the user left goes out of sight: previous no longer names it.
        if (left && left->page->GetSafeHwnd())
            plat::ui::showWindow(left->page->GetSafeHwnd(), plat::ui::SW_HIDE);
        SetToBeginPosition();
        return 0;
    }
    m_pCurrent = found;
    if (!m_pCurrent.load()->page->Pass()) return 0;
    // A passed last page finishes the wizard on Next without its window ever being made.
    if (IsAtEnd() && code == kButtonNext) return kSeqFinished;
    return MoveToNextPosition(code, true);
}

int CInstDlgSequence::ShowCurrent() {
    if (m_pPrevious && m_pPrevious->page->GetSafeHwnd())
        plat::ui::showWindow(m_pPrevious->page->GetSafeHwnd(), plat::ui::SW_HIDE);
    CInstChildDialog* page = m_pCurrent.load()->page;
    if (!page->GetSafeHwnd() && !page->Create()) {
        // Showing a window that was never made would leave an empty wizard: it ends instead.
        std::uint32_t id = page->GetTemplateId();
        WriteFrameLog(plat::wsprintf(L"ERROR: Unable to create the wizard page %u.", id));
        plat::ui::messageBox(m_pMainDlg->GetSafeHwnd(),
                             plat::wsprintf(L"Unable to create the wizard page %u.", id), L"Error",
                             plat::ui::MB_OK | plat::ui::MB_ICONERROR);
        // Ends the dialog directly, because Start ignores this method's result and would otherwise
        // leave the wizard running without a page.
        m_pMainDlg->EndDialog(kSeqPageFailed);
        return kSeqPageFailed;
    }
    const int shown = page->Show();
    // The page's first tab stop took a focus left on the page that went, or lost with a button
    // that was disabled (the dialog keys); a page without one gives it to Next, or, while Next
    // is off, to the window's first tab stop, so the keys go on to a window a person sees.
    namespace ui = plat::ui;
    ui::HWND focus = ui::getFocus();
    ui::HWND main = m_pMainDlg ? m_pMainDlg->GetSafeHwnd() : nullptr;
    // Focus counts as lost when its holder is hidden inside the main window, or when nothing has
    // it while the main window is active. A visible control or another window keeps it.
    const bool lost = focus ? !ui::isWindowVisible(focus) && ui::getAncestorRoot(focus) == main
                            : ui::getActiveWindow() == main;
    if (main && lost) {
        ui::HWND next = m_pMainDlg->NextButton();
        if (!next || !ui::isWindowVisible(next) || !ui::isWindowEnabled(next))
            next = ui::getNextDlgTabItem(main, nullptr, false);
        if (next) ui::setDialogFocus(next);
    }
    return shown;
}

int CInstDlgSequence::SetInstallerHandle(plat::MSIHANDLE handle) {
    if (handle == 0) return kSeqNoHandle;
    // A page may stand at several positions but gets the handle once. m_PageSet also decides whom
    // Broadcast and DestroyPages reach, so both do nothing before a handle was set.
    for (DlgSequenceEntry* e = m_pTable; e->page; ++e) {
        if (contains(m_PageSet, e->page)) continue;
        e->page->SetInstallerHandle(handle);
        m_PageSet.push_back(e->page);
    }
    return 0;
}

int CInstDlgSequence::Broadcast(std::intptr_t value) {
    if (value == 0) return kSeqNoHandle;
    for (CInstChildDialog* page : m_PageSet) page->OnBroadcast(value);
    return 0;
}

void CInstDlgSequence::DestroyPages() {
    for (CInstChildDialog* page : m_PageSet) page->DestroyPage();
}

plat::ui::INT_PTR CInstDlgSequence::Run() {
    const plat::ui::DialogTemplate* tmpl = nullptr;
    if (m_ownedMainDlg) {
        tmpl = LoadFrameDialogTemplate(16000);
        m_pMainDlg->InitModalIndirect(tmpl);
    }
    plat::ui::INT_PTR result = m_pMainDlg->DoModal();
    // The template is freed only after the modal loop has ended, since the dialog is built from
    // it. A main dialog supplied by the caller is run without one from here.
    if (tmpl) FreeFrameDialogTemplate(tmpl);
    return result;
}

// ---- CMsiInstDlgSequence -----------------------------------------------------------------------

CMsiInstDlgSequence::CMsiInstDlgSequence(DlgSequenceEntry* table, CmdLineParamEntry* options,
                                         CInstMainDlg* mainDialog)
    : CInstDlgSequence(table, mainDialog),
      m_pParams(std::make_unique<CCmdLineParams>(options, L" ")) {}

CMsiInstDlgSequence::~CMsiInstDlgSequence() = default;

int CMsiInstDlgSequence::SetInstallerHandle(plat::MSIHANDLE handle) {
    // A property the session does not set leaves the line empty.
    if (handle != 0) (void)plat::getInstallerProperty(handle, L"CMD", m_CommandLine);
    return CInstDlgSequence::SetInstallerHandle(handle);
}

// Needs the command line that SetInstallerHandle stored. A repeated call parses again, but pages
// already in m_ParamPageSet are not handed the table twice.
int CMsiInstDlgSequence::SetupParamTable() {
    WriteFrameLog(L"Setting up command line parameter table");
    m_pParams->Parse(m_CommandLine);
    for (DlgSequenceEntry* e = m_pTable; e->page; ++e) {
        if (contains(m_ParamPageSet, e->page)) continue;
        e->page->SetParamTable(m_pParams.get());
        m_ParamPageSet.push_back(e->page);
    }
    return 0;
}

int CMsiInstDlgSequence::ProcessParams() {
    // Pages see the parsed table before the files are written, so a value they change in it is
    // already in place.
    for (CInstChildDialog* page : m_ParamPageSet) page->OnParamsProcessed(m_pParams.get());
    // An option given without a value asks for a new temporary file.
    auto pathOf = [&](const wchar_t* option) {
        std::wstring v;
        m_pParams->GetValue(option, v);
        return v == kNoValueMarker ? std::wstring() : v;
    };
    // An option without a value holds the marker, whose length is not 0, so it still counts as
    // given.
    auto given = [&](const wchar_t* option) { return m_pParams->GetValueLength(option) != 0; };
    if (given(L"/CPF:")) m_pParams->CreateScrambledParamFile(pathOf(L"/CPF:"));
    if (given(L"/XML:")) m_pParams->CreateXmlParamFile(pathOf(L"/XML:"));
    return 0;
}

int CMsiInstDlgSequence::IsInteractive() { return m_pParams->IsInteractive(); }

// Asks each distinct page as if Next were pressed and stops at the first refusal. It neither moves
// the wizard nor creates windows.
int CMsiInstDlgSequence::ValidateAll() {
    std::vector<CInstChildDialog*> seen;
    for (DlgSequenceEntry* e = m_pTable; e->page; ++e) {
        if (contains(seen, e->page)) continue;
        seen.push_back(e->page);
        if (int r = e->page->ValidateData(kButtonNext)) return r;
    }
    return 0;
}

int CMsiInstDlgSequence::WriteParamFile(const std::wstring& path, int kind) {
    if (kind == 1) return m_pParams->CreateScrambledParamFile(path);
    if (kind == 2) return m_pParams->CreateXmlParamFile(path);
    return -1;
}
