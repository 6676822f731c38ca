// The page sequence engine: walks the wizard through a table of pages, turning each press of a
// wizard button into calls on the current page's hooks, moving to the next or previous position
// while skipping pages that ask to be passed, creating each page window on its first show, and
// telling the main dialog when the wizard is finished. GUI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/cmd_line_params.h"
#include "frame/frame_dialog.h"
#include "frame/inst_value_list.h"
#include "platform/installer.h"

class CInstChildDialog;
class CInstMainDlg;

inline constexpr int BeginPosition = 0xFFF1;
inline constexpr int EndPosition = 0xFFF0;

// Button codes: the plain main dialog's control ids.
inline constexpr int kButtonNext = 1, kButtonCancel = 2, kButtonBack = 12, kButtonMisc = 13;

// Result codes of the engine; any other value is a page's ValidateData result.
inline constexpr int kSeqHandled = 0, kSeqStay = 999, kSeqFinished = -100, kSeqNoHandle = -1000;
// A page window that could not be made ends the wizard with this result.
inline constexpr int kSeqPageFailed = 1603;

// A jump list pair; the list ends with a pair whose code is 0.
struct DlgJumpEntry {
    int code;
    int position;
};

// One position of a table; the table ends with an entry whose page is null.
struct DlgSequenceEntry {
    int position;
    CInstChildDialog* page;
    int next;
    int previous;
    const DlgJumpEntry* jumps;
};

class CInstSequenceBase : public CObject {
public:
    virtual int Start() { return 0; }
    virtual int ProcessButton(int) { return 0; }
    virtual int Broadcast(std::intptr_t) { return 0; }
    virtual void DestroyPages() {}
};

class CInstDlgSequence : public CInstSequenceBase {
public:
    // Every page of the table gets the main dialog and the value list. Without a main dialog the
    // sequence makes a plain one of its own.
    CInstDlgSequence(DlgSequenceEntry* table, CInstMainDlg* mainDialog);
    ~CInstDlgSequence() override;

    int Start() override;
    int ProcessButton(int code) override;
    int Broadcast(std::intptr_t value) override;
    void DestroyPages() override;
    virtual int SetInstallerHandle(plat::MSIHANDLE handle);

    // Runs the main dialog modally: its result.
    plat::ui::INT_PTR Run();
    int MoveToNextPosition(int code, bool keepPrevious);
    bool IsAtEnd() const;
    void SetToBeginPosition();
    int ShowCurrent();

    CInstMainDlg* GetMainDialog() const { return m_pMainDlg; }
    const DlgSequenceEntry* Current() const { return m_pCurrent; }
    const DlgSequenceEntry* Previous() const { return m_pPrevious; }
    CInstValueList& ValueList() { return m_ValueList; }

protected:
    CInstValueList m_ValueList;
    DlgSequenceEntry* m_pTable;
    // Atomic: tests and pages on other threads look at the position while the GUI thread moves it.
    std::atomic<DlgSequenceEntry*> m_pCurrent{nullptr};
    DlgSequenceEntry* m_pPrevious = nullptr;
    CInstMainDlg* m_pMainDlg;
    std::unique_ptr<CInstMainDlg> m_ownedMainDlg;
    std::vector<CInstChildDialog*> m_PageSet;
};

class CMsiInstDlgSequence : public CInstDlgSequence {
public:
    CMsiInstDlgSequence(DlgSequenceEntry* table, CmdLineParamEntry* options,
                        CInstMainDlg* mainDialog);
    ~CMsiInstDlgSequence() override;

    // Reads the session's "CMD" property as the command line, then hands every page the handle.
    int SetInstallerHandle(plat::MSIHANDLE handle) override;
    virtual int SetupParamTable();
    virtual int ProcessParams();
    virtual int IsInteractive();
    virtual int ValidateAll();
    // Kind 1 the obfuscated file, 2 the XML file; -1 for another kind.
    virtual int WriteParamFile(const std::wstring& path, int kind);

    void SetResult(int code) { m_nResult = code; }
    int GetResult() const { return m_nResult; }
    CCmdLineParams& ParamTable() { return *m_pParams; }

private:
    std::unique_ptr<CCmdLineParams> m_pParams;
    std::wstring m_CommandLine;
    std::vector<CInstChildDialog*> m_ParamPageSet;
    int m_nResult = 0;
};
