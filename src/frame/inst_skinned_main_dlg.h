// CInstSkinnedMainDlg: the main wizard window the installer shows. A CInstMainDlg whose size, page
// area, control positions, pictures, texts and ten-step progress column come from the frame
// settings file; it keeps the base dialog's button handlers and sequence but routes its own four
// wizard buttons (Next 3668, Back 1043, Cancel 3671, Misc 1042) and banners (3681, 1051).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/background_util.h"
#include "frame/frame_settings.h"
#include "frame/inst_main_dlg.h"
#include "frame/zr_button.h"
#include "frame/zr_static.h"
#include "frame/zr_xml_parser.h"

class CInstSkinnedMainDlg : public CInstMainDlg, public CBackgroundUtil {
public:
    static constexpr int kNext = 3668, kBack = 1043, kCancel = 3671, kMisc = 1042,
                         kSkinBanner1 = 3681, kSkinBanner2 = 1051, kLogo = 3678, kTopPanel = 1049,
                         kLeftPanel = 3676, kHeaderPicture = 1065, kProgressStatus = 1055,
                         kLink1 = 1052, kLink2 = 1053, kLink3 = 1054;
    static constexpr std::uint32_t kSkinTemplate = 1088;
    static constexpr int kSteps = 10;
    // Step k's label, current-step mark and done mark.
    static int LabelId(int step) { return step == 10 ? 4236 : 1055 + step; }
    static int CurrentMarkId(int step) { return step == 10 ? 4235 : 1065 + step; }
    static int DoneMarkId(int step) { return step == 10 ? 4237 : 1857 + step; }

    // Loads the settings; the caller tests InitFailed afterwards.
    CInstSkinnedMainDlg(CInstSequenceBase* sequence, CDialog* parent,
                        const std::wstring& settingsPath, int frameStyle);
    ~CInstSkinnedMainDlg() override;

    // The frame library's template 1088 (the caller frees it after the run).
    static const plat::ui::DialogTemplate* GetDialogTemplate();

    int SetControlTextById(int code, std::uint32_t id) override;
    // Buttons: the text, enabled exactly when it is not empty; banners: the text. 0.
    int SetControlText(int code, const std::wstring& text) override;
    void ShowButton(int code, bool show) override;
    void EnableButton(int code, bool enable) override;

    virtual int SetControlTextFromSettings(int code, std::uint32_t fallbackId, int variant);
    // The link of a banner or button from its "url" (Next: "url", "url2", "url3"). 0.
    virtual int SetControlLinkFromSettings(int code, std::uint32_t fallbackId, int variant);
    // The link target (and tooltip) of Next, Back, Cancel or Misc. 0.
    virtual int SetButtonLinkById(int code, std::uint32_t id);
    virtual int SetButtonLink(int code, const std::wstring& text);
    // Steps 1 to 10: 1; other steps change nothing and answer 0.
    virtual int SetProgressStep(int step, bool active, bool keepMarks);
    virtual void ApplyLayout();
    virtual void ApplyLogoLink();
    virtual void ApplyStepBitmaps();
    virtual void ApplySkinTexts();
    virtual void PlaceControl(plat::ui::HWND control, plat::ui::HWND insertAfter,
                              plat::ui::UINT flags, const std::wstring& element);
    virtual void SetTextFromSettings(plat::ui::HWND control, const std::wstring& element,
                                     const SettingTextPair& pair);
    // Relabels the ten steps with text set n (0: the plain set).
    void SetProgressStepTexts(int set);

    // The rectangle the pages take, measured once.
    void ComputePageArea();
    plat::ui::RECT PageArea() const {
        return {m_PageLeft, m_PageTop, m_PageLeft + m_PageWidth, m_PageTop + m_PageHeight};
    }
    plat::ui::COLORREF ProgressColor() const { return m_ProgressColor; }
    plat::ui::HWND Control(int id) const;
    // The owner-drawn controls (tests look at their state).
    CZrButton* SkinButtonObject(int code);
    CZrButton& LinkButton(int i) { return m_Links[i]; }
    CZrStatic& Logo() { return m_Logo; }
    CZrStatic& Label(int step) { return m_Labels[step - 1]; }
    CZrStatic& Banner(int i) { return i == 1 ? m_Banner1 : m_Banner2; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    void OnCancel() override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;

public:
    plat::ui::HWND NextButton() const override { return SkinButton(kNext); }

private:
    // Fonts, colours and links of the owner-drawn controls (at construction).
    void ApplyControlStyles();
    void ApplyStyle(CZrStatic& control, const std::wstring& element, bool url);
    void ApplyStyle(CZrButton& control, const std::wstring& element);
    plat::ui::HWND SkinButton(int code) const;
    void MeasureBaseUnits();
    // The file's picture of the element (child "filename" unless named), else the default
    // bitmap, scaled to the control; an owner-drawn static takes it shaped.
    void SetSkinBitmap(plat::ui::HWND control, CZrStatic* shaped, std::uint32_t defaultId,
                       const std::wstring& element, const std::wstring& child = L"filename");
    std::wstring GetSettingText(std::uint32_t fallbackId, const std::wstring& element,
                                const std::wstring& child);

    std::wstring m_SettingsPath;
    CZrXmlParser m_Settings;
    CFrameSettings m_Values{m_Settings};
    int m_FrameStyle;
    int m_PageLeft = 0, m_PageTop = 0, m_PageWidth = 0, m_PageHeight = 0;
    bool m_PageAreaComputed = false;
    plat::ui::SIZE m_BaseUnits{0, 0};
    plat::ui::COLORREF m_ProgressColor = 0;
    plat::ui::HBRUSH m_ProgressBrush = nullptr;
    CZrButton m_Buttons[4];  // Next, Back, Cancel, Misc
    CZrStatic m_Banner1, m_Banner2, m_Logo, m_ProgressStatus;
    plat::ui::HWND m_TopPanel = nullptr, m_LeftPanel = nullptr, m_HeaderPicture = nullptr;
    CZrButton m_Links[3];
    std::wstring m_ButtonTexts[7];  // the links, Misc, Back, Next and Cancel
    CZrStatic m_Labels[kSteps], m_CurrentMarks[kSteps], m_DoneMarks[kSteps];
    std::vector<plat::ui::HBITMAP> m_Pictures;  // given to the picture controls, freed at the end
};
