#include "frame/inst_skinned_main_dlg.h"

#include "frame/resource_loaders.h"
#include "platform/resource.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

std::wstring StepElement(const wchar_t* prefix, int step) { return prefix + std::to_wstring(step); }

}  // namespace

CInstSkinnedMainDlg::CInstSkinnedMainDlg(CInstSequenceBase* sequence, CDialog* parent,
                                         const std::wstring& settingsPath, int frameStyle)
    : CInstMainDlg(sequence, parent), m_SettingsPath(settingsPath), m_FrameStyle(frameStyle) {
    if (!m_Settings.Load(settingsPath)) {
        FrameTrace(L"Could not load the settings file " + settingsPath);
        m_bInitFailed = 1;
        return;
    }
    // A missing or empty colour is black.
    m_ProgressColor = m_Values.Color(L"m_Prog_Frame_1", L"color");
    m_ProgressBrush = createSolidBrush(m_ProgressColor);
}

CInstSkinnedMainDlg::~CInstSkinnedMainDlg() {
    // The window goes before the brush and pictures its handlers use.
    DestroyWindow();
    if (m_ProgressBrush) deleteObject(m_ProgressBrush);
    for (HBITMAP b : m_Pictures) deleteObject(b);
    if (m_bitmap) deleteObject(m_bitmap);
    m_bitmap = nullptr;
}

const DialogTemplate* CInstSkinnedMainDlg::GetDialogTemplate() {
    return LoadFrameDialogTemplate(kSkinTemplate);
}

void CInstSkinnedMainDlg::DoDataExchange(CDataExchange* dx) {
    CInstMainDlg::DoDataExchange(dx);
    DDX_Control(dx, kTopPanel, m_TopPanel);
    DDX_Control(dx, kLeftPanel, m_LeftPanel);
    DDX_Control(dx, kSkinBanner1, m_Banner1);
    DDX_Control(dx, kSkinBanner2, m_Banner2);
    DDX_Control(dx, kLogo, m_Logo);
    DDX_Control(dx, kHeaderPicture, m_HeaderPicture);
    DDX_Control(dx, kProgressStatus, m_ProgressStatus);
    for (int k = 1; k <= kSteps; ++k) {
        DDX_Control(dx, CurrentMarkId(k), m_CurrentMarks[k - 1]);
        DDX_Control(dx, DoneMarkId(k), m_DoneMarks[k - 1]);
        DDX_Control(dx, LabelId(k), m_Labels[k - 1]);
    }
    DDX_Control(dx, kLink1, m_Links[0]);
    DDX_Control(dx, kLink2, m_Links[1]);
    DDX_Control(dx, kLink3, m_Links[2]);
    DDX_Control(dx, kMisc, m_Buttons[3]);
    DDX_Control(dx, kBack, m_Buttons[1]);
    DDX_Control(dx, kNext, m_Buttons[0]);
    DDX_Control(dx, kCancel, m_Buttons[2]);
    // Nothing sets these members, so the first exchange clears the template's captions: every
    // caption comes from the pages or the settings.
    const int ids[7] = {kLink1, kLink2, kLink3, kMisc, kBack, kNext, kCancel};
    for (int i = 0; i < 7; ++i) DDX_Text(dx, ids[i], m_ButtonTexts[i]);
}

HWND CInstSkinnedMainDlg::Control(int id) const {
    return m_hWnd ? getDlgItem(m_hWnd, id) : nullptr;
}

bool CInstSkinnedMainDlg::OnInitDialog() {
    // Controls bound by an earlier run of the same object belonged to a window now gone.
    m_Banner1 = m_Banner2 = m_Logo = m_TopPanel = m_LeftPanel = m_HeaderPicture = m_ProgressStatus =
        nullptr;
    for (HWND& b : m_Buttons) b = nullptr;
    m_Links.fill(nullptr);
    m_Labels.fill(nullptr);
    m_CurrentMarks.fill(nullptr);
    m_DoneMarks.fill(nullptr);
    m_PageAreaComputed = false;
    CInstMainDlg::OnInitDialog();
    ComputePageArea();
    int panelWidth =
        SettingUnitsToPixels(m_Values.Length(L"m_ChildPanelSkin", L"cxpos"), m_BaseUnits.cx, 4);
    int panelHeight =
        SettingUnitsToPixels(m_Values.Length(L"m_ChildPanelSkin", L"cypos"), m_BaseUnits.cy, 8);
    ApplyLayout();
    ApplySkinTexts();
    ApplyStepBitmaps();
    if (m_bitmap) deleteObject(m_bitmap);
    m_bitmap = nullptr;
    LoadBackground(1094, L"m_ChildPanelSkin", m_SettingsPath, panelWidth, panelHeight);
    if (m_Buttons[0]) setFocus(m_Buttons[0]);
    return false;
}

void CInstSkinnedMainDlg::MeasureBaseUnits() {
    HDC dc = getDC(m_hWnd);
    HGDIOBJ old = selectObject(dc, fontOf(m_hWnd));
    SIZE size{};
    getTextExtentPoint32(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", size);
    TEXTMETRIC tm;
    getTextMetrics(dc, tm);
    selectObject(dc, old);
    releaseDC(m_hWnd, dc);
    m_BaseUnits = {(size.cx / 26 + 1) / 2, tm.height};
}

void CInstSkinnedMainDlg::ComputePageArea() {
    if (m_PageAreaComputed || !m_hWnd) return;
    MeasureBaseUnits();
    RECT r = m_Values.Place(L"ChildDlg", m_BaseUnits);
    m_PageLeft = r.left;
    m_PageTop = r.top;
    m_PageWidth = r.right - r.left;
    m_PageHeight = r.bottom - r.top;
    m_PageAreaComputed = true;
}

void CInstSkinnedMainDlg::PlaceControl(HWND control, HWND insertAfter, UINT flags,
                                       const std::wstring& element) {
    if (!control) return;
    RECT r = m_Values.Place(element, m_BaseUnits);
    setWindowPos(control, insertAfter, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
}

void CInstSkinnedMainDlg::ApplyLayout() {
    int cx = SettingUnitsToPixels(m_Values.Length(L"ParentDlg", L"cxpos"), m_BaseUnits.cx, 4);
    int cy = SettingUnitsToPixels(m_Values.Length(L"ParentDlg", L"cypos"), m_BaseUnits.cy, 8);
    RECT frame{0, 0, cx, cy};
    adjustWindowRectEx(frame, getStyle(m_hWnd), false, getExStyle(m_hWnd));
    // The width is the client width itself, as the layout has always had it.
    setWindowPos(m_hWnd, nullptr, 0, 0, cx, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOOWNERZORDER);
    centerWindow(m_hWnd);
    RECT w;
    getWindowRect(m_hWnd, w);
    setWindowPos(m_hWnd, nullptr, w.left, w.top - 1, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);

    const UINT keepOwner = SWP_NOOWNERZORDER, keep = SWP_NOZORDER;
    PlaceControl(m_Banner1, nullptr, keepOwner, L"m_Banner1");
    PlaceControl(m_Banner2, nullptr, keepOwner, L"m_Banner2");
    PlaceControl(m_Logo, nullptr, keepOwner, L"m_logo2");
    PlaceControl(m_TopPanel, nullptr, keepOwner, L"m_TopPanelSkin");
    PlaceControl(m_LeftPanel, nullptr, keepOwner, L"m_LeftPanelSkin");
    PlaceControl(m_HeaderPicture, nullptr, keepOwner, L"m_Header_Picture_2");
    PlaceControl(m_Buttons[1], nullptr, keep, L"m_Back");
    PlaceControl(m_Buttons[2], nullptr, keep, L"m_Cancel");
    PlaceControl(m_Buttons[0], nullptr, keep, L"m_Next");
    PlaceControl(m_Buttons[3], nullptr, keep, L"m_Misc");
    for (int i = 0; i < 3; ++i)
        PlaceControl(m_Links[i], nullptr, keep, StepElement(L"m_HyperLink", i + 1));
    PlaceControl(m_ProgressStatus, nullptr, keepOwner, L"m_Progress_Status");
    for (int k = 1; k <= kSteps; ++k) {
        std::wstring frameElement = StepElement(L"m_Prog_Frame_", k);
        PlaceControl(m_Labels[k - 1], nullptr, keepOwner, StepElement(L"m_stcProgress_", k));
        PlaceControl(m_CurrentMarks[k - 1], nullptr, keep, frameElement);
        PlaceControl(m_DoneMarks[k - 1], nullptr, keep, frameElement);
    }
    bringWindowToTop(m_hWnd);
}

std::wstring CInstSkinnedMainDlg::GetSettingText(std::uint32_t fallbackId,
                                                 const std::wstring& element,
                                                 const std::wstring& child) {
    std::wstring text = m_Values.Text(element, child);
    if (text.empty() && fallbackId != 0) LoadResourceString(fallbackId, text);
    return text;
}

void CInstSkinnedMainDlg::SetSkinBitmap(HWND control, std::uint32_t defaultId,
                                        const std::wstring& element, const std::wstring& child) {
    if (!control) return;
    HBITMAP bmp = nullptr;
    HPALETTE palette = nullptr;
    std::wstring file = m_Values.Text(element, child);
    if (!file.empty()) LoadImageFile(file, bmp, palette, 0, 0);
    if (palette) deleteObject(palette);
    if (!bmp && plat::loadBitmapResource(LoadFrameResources(), defaultId, bmp) != 0) return;
    RECT r;
    getWindowRect(control, r);
    HBITMAP scaled = ResizeBitmap(bmp, r.right - r.left, r.bottom - r.top);
    deleteObject(bmp);
    if (!scaled) return;
    setControlImage(control, IMAGE_BITMAP, scaled);
    m_Pictures.push_back(scaled);
}

void CInstSkinnedMainDlg::SetTextFromSettings(HWND control, const std::wstring& element,
                                              const SettingTextPair& pair) {
    if (!control) return;
    if (m_Values.Flag(element, L"show")) {
        showWindow(control, SW_SHOW);
        setWindowText(control, m_Values.PairText(element, pair));
        enableWindow(control, true);
    } else {
        // Its visibility stays as the template has it.
        enableWindow(control, false);
    }
}

void CInstSkinnedMainDlg::ApplySkinTexts() {
    bool highContrast = IsHighContrastOn() != 0;
    if (m_Values.Flag(L"m_TopPanelSkin", L"show") && !highContrast)
        SetSkinBitmap(m_TopPanel, 1092, L"m_TopPanelSkin");
    if (m_Values.Flag(L"m_LeftPanelSkin", L"show") && !highContrast)
        SetSkinBitmap(m_LeftPanel, 1090, L"m_LeftPanelSkin");
    if (m_Values.Flag(L"m_Header_Picture_2", L"show"))
        SetSkinBitmap(m_HeaderPicture, 1093, L"m_Header_Picture_2");

    for (HWND m : m_DoneMarks)
        if (m) showWindow(m, SW_HIDE);
    for (int k = 1; k <= kSteps; ++k)
        if (HWND m = m_CurrentMarks[k - 1])
            showWindow(m, k == 1 && m_Values.Flag(L"m_Prog_Frame_1", L"show") ? SW_SHOW : SW_HIDE);

    SettingTextPair pair = SettingTextPairFor(m_FrameStyle);
    SetTextFromSettings(m_ProgressStatus, L"m_Progress_Status", pair);
    for (int k = 1; k <= kSteps; ++k)
        SetTextFromSettings(m_Labels[k - 1], StepElement(L"m_stcProgress_", k), pair);
    SettingTextPair plain = SettingTextPairFor(0);
    for (int i = 0; i < 3; ++i)
        SetTextFromSettings(m_Links[i], StepElement(L"m_HyperLink", i + 1), plain);
}

void CInstSkinnedMainDlg::ApplyStepBitmaps() {
    for (int k = 1; k <= kSteps; ++k) {
        std::wstring element = StepElement(L"m_Prog_Frame_", k);
        SetSkinBitmap(m_CurrentMarks[k - 1], 13022, element);
        SetSkinBitmap(m_DoneMarks[k - 1], 1867, element, L"filename_complete");
    }
}

void CInstSkinnedMainDlg::SetProgressStepTexts(int set) {
    SettingTextPair pair = SettingTextPairFor(set);
    for (int k = 1; k <= kSteps; ++k)
        SetTextFromSettings(m_Labels[k - 1], StepElement(L"m_stcProgress_", k), pair);
    constexpr UINT redraw = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME;
    auto again = [](HWND c) {
        if (c) redrawWindow(c, nullptr, nullptr, redraw);
    };
    for (int k = 0; k < kSteps; ++k) {
        again(m_Labels[k]);
        again(m_CurrentMarks[k]);
        again(m_DoneMarks[k]);
    }
    for (HWND l : m_Links) again(l);
    again(m_LeftPanel);
}

int CInstSkinnedMainDlg::SetProgressStep(int step, bool active, bool keepMarks) {
    if (step < 1 || step > kSteps) return 0;
    auto show = [](HWND c, bool on) {
        if (c) showWindow(c, on ? SW_SHOW : SW_HIDE);
    };
    // The visited look of the label comes with the owner-drawn statics; the marks carry the state.
    if (!active) {
        show(m_CurrentMarks[step - 1], false);
        return 1;
    }
    show(m_DoneMarks[step - 1], false);
    show(m_CurrentMarks[step - 1], true);
    if (keepMarks) return 1;
    if (step >= 2 && step <= 9) {
        for (int k = 1; k <= kSteps; ++k) show(m_DoneMarks[k - 1], k < step);
    } else if (step == 10) {
        show(m_DoneMarks[8], true);
    }
    return 1;
}

HWND CInstSkinnedMainDlg::SkinButton(int code) const {
    switch (code) {
        case kNext:
            return m_Buttons[0];
        case kBack:
            return m_Buttons[1];
        case kCancel:
            return m_Buttons[2];
        case kMisc:
            return m_Buttons[3];
        default:
            return nullptr;
    }
}

int CInstSkinnedMainDlg::SetControlText(int code, const std::wstring& text) {
    if (HWND b = SkinButton(code)) {
        setWindowText(b, text);
        // A button without a caption cannot be pressed.
        enableWindow(b, !text.empty());
    } else if (code == kSkinBanner1 && m_Banner1) {
        setWindowText(m_Banner1, text);
    } else if (code == kSkinBanner2 && m_Banner2) {
        setWindowText(m_Banner2, text);
    }
    return 0;
}

int CInstSkinnedMainDlg::SetControlTextById(int code, std::uint32_t id) {
    std::wstring text;
    if (id != 0) LoadResourceString(id, text);
    return SetControlText(code, text);
}

int CInstSkinnedMainDlg::SetControlTextFromSettings(int code, std::uint32_t fallbackId,
                                                    int variant) {
    std::wstring element, child = L"text";
    switch (code) {
        case kSkinBanner1:
            element = L"m_Banner1";
            break;
        case kSkinBanner2:
            element = L"m_Banner2";
            break;
        case kBack:
            element = L"m_Back";
            break;
        case kCancel:
            element = L"m_Cancel";
            break;
        case kMisc:
            element = L"m_Misc";
            break;
        case kNext:
            element = L"m_Next";
            if (variant < 1 || variant > 3) return 0;
            if (variant > 1) child += std::to_wstring(variant);
            break;
        default:
            return 0;
    }
    return SetControlText(code, GetSettingText(fallbackId, element, child));
}

void CInstSkinnedMainDlg::ShowButton(int code, bool show) {
    if (HWND b = SkinButton(code)) showWindow(b, show ? SW_SHOW : SW_HIDE);
}

void CInstSkinnedMainDlg::EnableButton(int code, bool enable) {
    if (HWND b = SkinButton(code)) enableWindow(b, enable);
}

bool CInstSkinnedMainDlg::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    switch (id) {
        case kBack:
            OnBack();
            return true;
        case kNext:
            OnNext();
            return true;
        case kCancel:
        case kButtonCancel:
            OnCancel();
            return true;
        case kMisc:
            OnMisc();
            return true;
        default:
            return false;
    }
}

void CInstSkinnedMainDlg::OnCancel() {
    // Escape and the close box follow the Cancel button: a page that disabled it keeps the wizard.
    if (m_Buttons[2] && isWindowEnabled(m_Buttons[2])) CInstMainDlg::OnCancel();
}

HBRUSH CInstSkinnedMainDlg::OnCtlColor(HDC dc, HWND control, UINT kind) {
    if (kind == WM_CTLCOLORSTATIC && m_ProgressBrush)
        for (HWND m : m_CurrentMarks)
            if (m && m == control) return m_ProgressBrush;
    return CInstMainDlg::OnCtlColor(dc, control, kind);
}

bool CInstSkinnedMainDlg::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_ERASEBKGND && !IsHighContrastOn()) {
        result = DrawBackground(reinterpret_cast<HDC>(w), m_PageLeft, m_PageTop);
        return true;
    }
    return CInstMainDlg::OnMessage(msg, w, l, result);
}
