// CInstMainDlg: the modal window that hosts the wizard: banner with title and subtitle, header
// bitmap, separators, the page area and the buttons Misc, Back, Next and Cancel. Its button
// handlers drive the page sequence, end the dialog when the sequence says so and ask before
// cancelling; pages change its title, captions and buttons through its operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/frame_dialog.h"
#include "frame/inst_sequence.h"

class CInstMainDlg : public CDialog {
public:
    // Control ids: the button codes and the banner parts.
    static constexpr int kBanner1 = 3871, kBanner2 = 3872, kBannerBackground = 3873,
                         kHeaderBitmap = 3874, kUpperLine = 3869, kLowerLine = 3870;
    static constexpr std::uint32_t kTemplate = 16000, kDefaultTitleString = 22221,
                                   kCancelFormatString = 22222, kHeaderBitmapId = 21002,
                                   kIconId = 128;

    // Without a sequence the dialog keeps a do-nothing one of its own until SetSequence.
    explicit CInstMainDlg(CInstSequenceBase* sequence = nullptr, CDialog* parent = nullptr);
    ~CInstMainDlg() override;

    // -1 for null (nothing changes); otherwise 0 and the sequence drives the buttons.
    int SetSequence(CInstSequenceBase* sequence);
    CInstSequenceBase* GetSequence() const { return m_pSequence; }
    void SetDefaultTitle(const std::wstring& title) { m_DefaultTitle = title; }
    // Set by a derived dialog that could not load its settings; read before the run.
    int InitFailed() const { return m_bInitFailed; }

    virtual void SetBitmap(std::uint32_t id);
    // Id 0 sets an empty title; a string missing from the frame library returns 1814.
    virtual int SetTitleById(std::uint32_t id);
    virtual int SetTitle(const std::wstring& text);
    // The title's length.
    virtual int GetTitle(std::wstring& text);
    virtual int SetControlTextById(int code, std::uint32_t id);
    // Buttons 1, 2, 12, 13 and banners 3871, 3872; other codes change nothing. 0.
    virtual int SetControlText(int code, const std::wstring& text);
    // The text's length, or -1 for another code.
    virtual int GetControlText(int code, std::wstring& text);
    // Buttons 1, 12, 2 and 13; other codes do nothing.
    virtual void ShowButton(int code, bool show);
    virtual void EnableButton(int code, bool enable);
    // The sequence's answer for the code, without the handlers' reaction to it.
    virtual int PressButton(int code);
    virtual void SetCancelText(const std::wstring& text) { m_CancelText = text; }
    virtual void SetCancelTextById(std::uint32_t id);
    // The Next button a person sees (and reaches with the keyboard).
    virtual plat::ui::HWND NextButton() const { return m_btnNext; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    void OnPaint() override;
    void OnDestroy() override;
    void OnCancel() override;
    virtual void OnBack();
    virtual void OnNext();
    virtual void OnMisc();
    void Layout();
    plat::ui::HWND ButtonOf(int code) const;

    CInstSequenceBase* m_pSequence;
    int m_bInitFailed = 0;
    plat::ui::HWND m_btnMisc = nullptr, m_stcHeader = nullptr, m_stcBannerBack = nullptr,
                   m_lineLower = nullptr, m_lineUpper = nullptr, m_btnNext = nullptr,
                   m_btnCancel = nullptr, m_stcBanner2 = nullptr, m_stcBanner1 = nullptr,
                   m_btnBack = nullptr;
    std::unique_ptr<CInstSequenceBase> m_ownedSequence;
    plat::ui::HFONT m_TitleFont = nullptr;
    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    plat::ui::HICON m_hIcon = nullptr;
    plat::ui::HBITMAP m_HeaderBitmap = nullptr;
    std::wstring m_CancelText;
    std::wstring m_DefaultTitle;
};
