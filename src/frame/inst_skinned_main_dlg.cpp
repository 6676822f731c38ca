/*
 * Builds the installer's main wizard window from a settings file. The constructor loads the file
 * and hands fonts, colours and links to the control objects before any window exists; OnInitDialog
 * then measures the dialog font, places the controls, and fills in texts and pictures, in that
 * order, since each stage uses what the one before produced. Afterwards the wizard's pages drive
 * it through codes: SkinButtonObject maps a code to one of the four wizard buttons, and unknown
 * codes are ignored. All lengths in the settings are dialog units, converted with m_BaseUnits, so
 * nothing may be placed before ComputePageArea has run.
 */
#include "frame/inst_skinned_main_dlg.h"

#include "frame/resource_loaders.h"
#include "platform/resource.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

std::wstring StepElement(const wchar_t* prefix, int step) { return prefix + std::to_wstring(step); }

// The settings element of a control whose text or link the settings give, and the child read
// (`base`, or `base2`/`base3` for Next's variants); false for other controls or variants.
bool SettingsElementOf(int code, int variant, const wchar_t* base, std::wstring& element,
                       std::wstring& child) {
    // Set before the code is checked, so child holds the base name even when the answer is false;
    // callers must test the answer before using either string.
    child = base;
    switch (code) {
        case CInstSkinnedMainDlg::kSkinBanner1:
            element = L"m_Banner1";
            return true;
        case CInstSkinnedMainDlg::kSkinBanner2:
            element = L"m_Banner2";
            return true;
        case CInstSkinnedMainDlg::kBack:
            element = L"m_Back";
            return true;
        case CInstSkinnedMainDlg::kCancel:
            element = L"m_Cancel";
            return true;
        case CInstSkinnedMainDlg::kMisc:
            element = L"m_Misc";
            return true;
        case CInstSkinnedMainDlg::kNext:
            element = L"m_Next";
            // Only Next looks at the variant, so the other controls accept whatever number is
            // passed, 0 included. Variant 1 reads the bare name and higher ones append the number:
            // base "url" with variant 3 reads "url3", while variant 4 is refused.
            if (variant < 1 || variant > 3) return false;
            if (variant > 1) child += std::to_wstring(variant);
            return true;
        default:
            return false;
    }
}

}  // namespace

// m_Values is built on m_Settings, so m_Settings must stay declared before it in the class.
// Virtual calls made from here, such as ApplyLogoLink, reach this class's version even if a
// derived class overrides it.
CInstSkinnedMainDlg::CInstSkinnedMainDlg(CInstSequenceBase* sequence, CDialog* parent,
                                         const std::wstring& settingsPath, int frameStyle)
    : CInstMainDlg(sequence, parent), m_SettingsPath(settingsPath), m_FrameStyle(frameStyle) {
    // A failed load leaves the object without styles and with a null m_ProgressBrush, which the
    // destructor and OnCtlColor both test for.
    if (!m_Settings.Load(settingsPath)) {
        FrameTrace(L"Could not load the settings file " + settingsPath);
        m_bInitFailed = 1;
        return;
    }
    ApplyControlStyles();
    ApplyLogoLink();
    // A missing or empty colour is black.
    m_ProgressColor = m_Values.Color(L"m_Prog_Frame_1", L"color");
    m_ProgressBrush = createSolidBrush(m_ProgressColor);
}

// With url false the control's link is not touched at all, rather than being set to an empty one.
void CInstSkinnedMainDlg::ApplyStyle(CZrStatic& control, const std::wstring& element, bool url) {
    if (url) control.SetURL(m_Values.Text(element, L"url"));
    control.SetColors(m_Values.Color(element, L"linkcolor"),
                      m_Values.Color(element, L"visitedcolor"),
                      m_Values.Color(element, L"hovercolor"));
    control.SetShowHoverColor(m_Values.Integer(element, L"showhovercolor"));
    control.SetUnderline(m_Values.Integer(element, L"underline"));
    control.SetFontHeight(m_Values.Integer(element, L"fontheight"));
    control.SetFontName(m_Values.Text(element, L"fontname"));
    control.SetItalic(m_Values.Integer(element, L"fontitalic"));
    control.SetBold(m_Values.Integer(element, L"bold"));
    control.SetShowLinkCursor(m_Values.Integer(element, L"showlinkcursor"));
}

void CInstSkinnedMainDlg::ApplyStyle(CZrButton& control, const std::wstring& element) {
    // Goes through Link instead of reading the bare url text as the statics do: a button element
    // with no url can still get a target, as m_HyperLink2 then gets string 1666.
    control.SetURL(m_Values.Link(element));
    control.SetColors(m_Values.Color(element, L"linkcolor"),
                      m_Values.Color(element, L"visitedcolor"),
                      m_Values.Color(element, L"hovercolor"));
    control.SetShowHoverColor(m_Values.Integer(element, L"showhovercolor"));
    control.SetUnderline(m_Values.Integer(element, L"underline"));
    control.SetFontHeight(m_Values.Integer(element, L"fontheight"));
    control.SetFontName(m_Values.Text(element, L"fontname"));
    control.SetItalic(m_Values.Integer(element, L"fontitalic"));
    control.SetBold(m_Values.Integer(element, L"bold"));
    control.SetShowLinkCursor(m_Values.Integer(element, L"showlinkcursor"));
}

void CInstSkinnedMainDlg::ApplyControlStyles() {
    CZrButton* buttons[7] = {&m_Buttons[3], &m_Buttons[1], &m_Buttons[0], &m_Buttons[2],
                             &m_Links[0],   &m_Links[1],   &m_Links[2]};
    // Text-only buttons, each shaped to its text.
    for (CZrButton* b : buttons) {
        b->SetBitmaps(0, 0, 0, 0, 0, 0, 0, 0, 1);
        b->SetFitToText(1);
    }
    ApplyStyle(m_ProgressStatus, L"m_Progress_Status", true);
    // The last two labels take no link.
    for (int k = 1; k <= kSteps; ++k)
        ApplyStyle(m_Labels[k - 1], StepElement(L"m_stcProgress_", k), k <= 8);
    for (int i = 0; i < 3; ++i) ApplyStyle(m_Links[i], StepElement(L"m_HyperLink", i + 1));
    ApplyStyle(m_Buttons[3], L"m_Misc");
    ApplyStyle(m_Buttons[1], L"m_Back");
    ApplyStyle(m_Buttons[0], L"m_Next");
    ApplyStyle(m_Buttons[2], L"m_Cancel");
    ApplyStyle(m_Banner1, L"m_Banner1", true);
    ApplyStyle(m_Banner2, L"m_Banner2", true);
}

void CInstSkinnedMainDlg::ApplyLogoLink() {
    // An empty or missing url falls back to resource string 1669. The logo gets no font or
    // colours, only a link and its cursor.
    m_Logo.SetURL(GetSettingText(1669, L"m_logo2", L"url"));
    m_Logo.SetPlain(1);
    m_Logo.SetShowLinkCursor(m_Values.Integer(L"m_logo2", L"showlinkcursor"));
}

CInstSkinnedMainDlg::~CInstSkinnedMainDlg() {
    // The window goes before the brush and pictures its handlers use.
    DestroyWindow();
    if (m_ProgressBrush) deleteObject(m_ProgressBrush);
    // The picture controls only borrow these bitmaps. They pile up over repeated runs of the same
    // object and are released here together.
    for (HBITMAP b : m_Pictures) deleteObject(b);
    if (m_bitmap) deleteObject(m_bitmap);
    // m_bitmap is inherited and the base destructors run after this body, so they must not find a
    // handle that is already deleted.
    m_bitmap = nullptr;
}

const DialogTemplate* CInstSkinnedMainDlg::GetDialogTemplate() {
    return LoadFrameDialogTemplate(kSkinTemplate);
}

// Ties the template's child windows to the member objects. Until this has run GetSafeHwnd gives
// null for them, and the layout and text code skips such controls.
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
        // Step 10's ids lie outside the run of the others, so they must come from these helpers:
        // LabelId(9) is 1064 but LabelId(10) is 4236.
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

// The one place where a code becomes a wizard button. The links, the banners and the plain
// dialog's button ids give null, which makes the methods taking a code ignore them.
CZrButton* CInstSkinnedMainDlg::SkinButtonObject(int code) {
    switch (code) {
        case kNext:
            return &m_Buttons[0];
        case kBack:
            return &m_Buttons[1];
        case kCancel:
            return &m_Buttons[2];
        case kMisc:
            return &m_Buttons[3];
        default:
            return nullptr;
    }
}

bool CInstSkinnedMainDlg::OnInitDialog() {
    // Controls bound by an earlier run of the same object belonged to a window now gone (the
    // control objects detached with their windows).
    m_TopPanel = m_LeftPanel = m_HeaderPicture = nullptr;
    // A new window may have a different font, so the area and the base units have to be measured
    // again.
    m_PageAreaComputed = false;
    // The base call comes first because everything below works on the controls bound during the
    // dialog's data exchange.
    CInstMainDlg::OnInitDialog();
    ComputePageArea();
    // Needs the base units that ComputePageArea has just measured. A dialog unit is a quarter of
    // the base width across and an eighth of the base height down, hence 4 here and 8 for the
    // height.
    int panelWidth =
        SettingUnitsToPixels(m_Values.Length(L"m_ChildPanelSkin", L"cxpos"), m_BaseUnits.cx, 4);
    int panelHeight =
        SettingUnitsToPixels(m_Values.Length(L"m_ChildPanelSkin", L"cypos"), m_BaseUnits.cy, 8);
    // Placing precedes the pictures because SetSkinBitmap scales each one to the size its control
    // has at that moment.
    ApplyLayout();
    ApplySkinTexts();
    ApplyStepBitmaps();
    // Frees the background left by an earlier run before another is loaded.
    if (m_bitmap) deleteObject(m_bitmap);
    m_bitmap = nullptr;
    LoadBackground(1094, L"m_ChildPanelSkin", m_SettingsPath, panelWidth, panelHeight);
    if (HWND next = NextButton()) setFocus(next);
    // False tells the dialog code that the focus is already set; true would let it choose the
    // first control itself.
    return false;
}

// Measures the average character width and the height of the dialog's own font, the two numbers
// all dialog unit conversions here start from.
void CInstSkinnedMainDlg::MeasureBaseUnits() {
    HDC dc = getDC(m_hWnd);
    HGDIOBJ old = selectObject(dc, fontOf(m_hWnd));
    SIZE size{};
    getTextExtentPoint32(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", size);
    TEXTMETRIC tm;
    getTextMetrics(dc, tm);
    // The old font goes back before the DC is released, so that the dialog's font is not left
    // selected in it.
    selectObject(dc, old);
    releaseDC(m_hWnd, dc);
    // Average width of the 52 letters, rounded to the nearest pixel by halving last: a text 338
    // pixels wide gives 338 / 26 = 13, then (13 + 1) / 2 = 7, where 338 / 52 alone would drop to
    // 6.
    m_BaseUnits = {(size.cx / 26 + 1) / 2, tm.height};
}

void CInstSkinnedMainDlg::ComputePageArea() {
    // Does nothing without a window, as there is no font to measure, and nothing on a second call.
    // This is also the only route to MeasureBaseUnits, so m_BaseUnits stays zero until it has run.
    if (m_PageAreaComputed || !m_hWnd) return;
    MeasureBaseUnits();
    RECT r = m_Values.Place(L"ChildDlg", m_BaseUnits);
    m_PageLeft = r.left;
    m_PageTop = r.top;
    m_PageWidth = r.right - r.left;
    m_PageHeight = r.bottom - r.top;
    m_PageAreaComputed = true;
}

// Moves and sizes a control to its element's rectangle. Whether the control also changes its place
// in the stacking order depends on the flags the caller passes.
void CInstSkinnedMainDlg::PlaceControl(HWND control, HWND insertAfter, UINT flags,
                                       const std::wstring& element) {
    if (!control) return;
    RECT r = m_Values.Place(element, m_BaseUnits);
    setWindowPos(control, insertAfter, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
}

// Sizes and centres the window, then places every control. It relies on m_BaseUnits being measured
// and on the controls being bound.
void CInstSkinnedMainDlg::ApplyLayout() {
    int cx = SettingUnitsToPixels(m_Values.Length(L"ParentDlg", L"cxpos"), m_BaseUnits.cx, 4);
    int cy = SettingUnitsToPixels(m_Values.Length(L"ParentDlg", L"cypos"), m_BaseUnits.cy, 8);
    RECT frame{0, 0, cx, cy};
    // Grows the rectangle by the caption and borders, with false for no menu; only its height is
    // used below.
    adjustWindowRectEx(frame, getStyle(m_hWnd), false, getExStyle(m_hWnd));
    // The width is the client width itself, as the layout has always had it.
    setWindowPos(m_hWnd, nullptr, 0, 0, cx, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOOWNERZORDER);
    // Centring depends on the window's size, so it follows the resize.
    centerWindow(m_hWnd);
    RECT w;
    getWindowRect(m_hWnd, w);
    // Reads back where centring put the window and raises it by one pixel, leaving size and order
    // alone.
    setWindowPos(m_hWnd, nullptr, w.left, w.top - 1, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);

    // A null insertAfter means the top of the stacking order. Controls placed with keepOwner are
    // therefore raised, each above those placed before it, so the step labels end up over the left
    // panel. SWP_NOZORDER makes the others ignore insertAfter and stay where they are in the
    // order.
    const UINT keepOwner = SWP_NOOWNERZORDER, keep = SWP_NOZORDER;
    PlaceControl(m_Banner1.GetSafeHwnd(), nullptr, keepOwner, L"m_Banner1");
    PlaceControl(m_Banner2.GetSafeHwnd(), nullptr, keepOwner, L"m_Banner2");
    PlaceControl(m_Logo.GetSafeHwnd(), nullptr, keepOwner, L"m_logo2");
    PlaceControl(m_TopPanel, nullptr, keepOwner, L"m_TopPanelSkin");
    PlaceControl(m_LeftPanel, nullptr, keepOwner, L"m_LeftPanelSkin");
    PlaceControl(m_HeaderPicture, nullptr, keepOwner, L"m_Header_Picture_2");
    PlaceControl(m_Buttons[1].GetSafeHwnd(), nullptr, keep, L"m_Back");
    PlaceControl(m_Buttons[2].GetSafeHwnd(), nullptr, keep, L"m_Cancel");
    PlaceControl(m_Buttons[0].GetSafeHwnd(), nullptr, keep, L"m_Next");
    PlaceControl(m_Buttons[3].GetSafeHwnd(), nullptr, keep, L"m_Misc");
    for (int i = 0; i < 3; ++i)
        PlaceControl(m_Links[i].GetSafeHwnd(), nullptr, keep, StepElement(L"m_HyperLink", i + 1));
    PlaceControl(m_ProgressStatus.GetSafeHwnd(), nullptr, keepOwner, L"m_Progress_Status");
    for (int k = 1; k <= kSteps; ++k) {
        // Both marks of a step share one frame element and so cover the same spot; SetProgressStep
        // hides one when it shows the other for the step in hand.
        std::wstring frameElement = StepElement(L"m_Prog_Frame_", k);
        PlaceControl(m_Labels[k - 1].GetSafeHwnd(), nullptr, keepOwner,
                     StepElement(L"m_stcProgress_", k));
        PlaceControl(m_CurrentMarks[k - 1].GetSafeHwnd(), nullptr, keep, frameElement);
        PlaceControl(m_DoneMarks[k - 1].GetSafeHwnd(), nullptr, keep, frameElement);
    }
    bringWindowToTop(m_hWnd);
}

// A missing setting and an empty one are treated alike: both take the resource string. A
// fallbackId of 0 means there is none and the empty text is returned.
std::wstring CInstSkinnedMainDlg::GetSettingText(std::uint32_t fallbackId,
                                                 const std::wstring& element,
                                                 const std::wstring& child) {
    std::wstring text = m_Values.Text(element, child);
    if (text.empty() && fallbackId != 0) LoadResourceString(fallbackId, text);
    return text;
}

// Tries the settings' picture file first and the built-in bitmap second. When neither loads, or
// scaling fails, the control keeps what it had.
void CInstSkinnedMainDlg::SetSkinBitmap(HWND control, CZrStatic* shaped, std::uint32_t defaultId,
                                        const std::wstring& element, const std::wstring& child) {
    if (!control) return;
    HBITMAP bmp = nullptr;
    HPALETTE palette = nullptr;
    std::wstring file = m_Values.Text(element, child);
    if (!file.empty()) LoadImageFile(file, bmp, palette, 0, 0);
    // The palette that may come with the file is not used, so it is freed at once.
    if (palette) deleteObject(palette);
    if (!bmp && plat::loadBitmapResource(LoadFrameResources(), defaultId, bmp) != 0) return;
    // The control's current outer size decides the scaling, so a later resize does not rescale the
    // picture.
    RECT r;
    getWindowRect(control, r);
    HBITMAP scaled = ResizeBitmap(bmp, r.right - r.left, r.bottom - r.top);
    // The control gets the scaled copy, so the source is finished with whether or not scaling
    // worked.
    deleteObject(bmp);
    if (!scaled) return;
    if (shaped)
        shaped->SetBitmap(scaled, true);
    else
        setControlImage(control, IMAGE_BITMAP, scaled);
    // The handle stays in use by the control, so it is kept here for the destructor, which
    // destroys the window first.
    m_Pictures.push_back(scaled);
}

void CInstSkinnedMainDlg::SetTextFromSettings(HWND control, const std::wstring& element,
                                              const SettingTextPair& pair) {
    if (!control) return;
    // The pair selects which text of the element is read. An element not marked to show is only
    // disabled: its previous caption stays too.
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
    // High contrast mode drops the two panel pictures; the logo and the header picture depend on
    // their show flags alone.
    bool highContrast = IsHighContrastOn() != 0;
    if (m_Values.Flag(L"m_TopPanelSkin", L"show") && !highContrast)
        SetSkinBitmap(m_TopPanel, nullptr, 1092, L"m_TopPanelSkin");
    if (m_Values.Flag(L"m_LeftPanelSkin", L"show") && !highContrast)
        SetSkinBitmap(m_LeftPanel, nullptr, 1090, L"m_LeftPanelSkin");
    if (m_Values.Flag(L"m_logo2", L"show")) {
        SetSkinBitmap(m_Logo.GetSafeHwnd(), &m_Logo, 1091, L"m_logo2");
        // The logo's link was set in the constructor, before its window existed, so the tooltip is
        // brought up to date now.
        m_Logo.UpdateTooltip();
    }
    if (m_Values.Flag(L"m_Header_Picture_2", L"show"))
        SetSkinBitmap(m_HeaderPicture, nullptr, 1093, L"m_Header_Picture_2");

    for (CZrStatic& m : m_DoneMarks)
        if (HWND h = m.GetSafeHwnd()) showWindow(h, SW_HIDE);
    // The column starts with no done marks and at most step 1's current mark, which needs its
    // frame's show flag. The other frames' flags are not consulted.
    for (int k = 1; k <= kSteps; ++k)
        if (HWND m = m_CurrentMarks[k - 1].GetSafeHwnd())
            showWindow(m, k == 1 && m_Values.Flag(L"m_Prog_Frame_1", L"show") ? SW_SHOW : SW_HIDE);

    // The frame style picks the text set for the status line and the step labels, while the three
    // links below use the plain set whatever the style.
    SettingTextPair pair = SettingTextPairFor(m_FrameStyle);
    SetTextFromSettings(m_ProgressStatus.GetSafeHwnd(), L"m_Progress_Status", pair);
    for (int k = 1; k <= kSteps; ++k)
        SetTextFromSettings(m_Labels[k - 1].GetSafeHwnd(), StepElement(L"m_stcProgress_", k), pair);
    SettingTextPair plain = SettingTextPairFor(0);
    for (int i = 0; i < 3; ++i)
        SetTextFromSettings(m_Links[i].GetSafeHwnd(), StepElement(L"m_HyperLink", i + 1), plain);
}

// Gives every step both of its pictures in advance, hidden marks included, so that SetProgressStep
// only has to show and hide windows. Neither the show flags nor high contrast matter here.
void CInstSkinnedMainDlg::ApplyStepBitmaps() {
    for (int k = 0; k < kSteps; ++k) {
        m_CurrentMarks[k].SetPlain(1);
        m_DoneMarks[k].SetPlain(1);
    }
    for (int k = 1; k <= kSteps; ++k) {
        std::wstring element = StepElement(L"m_Prog_Frame_", k);
        CZrStatic& current = m_CurrentMarks[k - 1];
        CZrStatic& done = m_DoneMarks[k - 1];
        SetSkinBitmap(current.GetSafeHwnd(), &current, 13022, element);
        // The done mark reads its own child of the same element and has its own default bitmap, so
        // a settings file can replace either picture alone.
        SetSkinBitmap(done.GetSafeHwnd(), &done, 1867, element, L"filename_complete");
    }
}

void CInstSkinnedMainDlg::SetProgressStepTexts(int set) {
    SettingTextPair pair = SettingTextPairFor(set);
    for (int k = 1; k <= kSteps; ++k)
        SetTextFromSettings(m_Labels[k - 1].GetSafeHwnd(), StepElement(L"m_stcProgress_", k), pair);
    // These flags only mark the controls for erasing and repainting; the drawing happens when
    // their paint messages are handled.
    constexpr UINT redraw = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME;
    auto again = [](HWND c) {
        if (c) redrawWindow(c, nullptr, nullptr, redraw);
    };
    for (int k = 0; k < kSteps; ++k) {
        again(m_Labels[k].GetSafeHwnd());
        again(m_CurrentMarks[k].GetSafeHwnd());
        again(m_DoneMarks[k].GetSafeHwnd());
    }
    for (CZrButton& l : m_Links) again(l.GetSafeHwnd());
    again(m_LeftPanel);
}

// Marks one step as entered or left. Entering a step does not clear the current mark of the
// previous one: going from 5 to 3 without first calling this for 5 with active false leaves the
// current marks of both 3 and 5 showing.
int CInstSkinnedMainDlg::SetProgressStep(int step, bool active, bool keepMarks) {
    if (step < 1 || step > kSteps) return 0;
    auto show = [](CZrStatic& c, bool on) {
        if (HWND h = c.GetSafeHwnd()) showWindow(h, on ? SW_SHOW : SW_HIDE);
    };
    // The label of the step in hand is drawn in its visited colour.
    if (!active) {
        m_Labels[step - 1].SetVisited(0);
        show(m_CurrentMarks[step - 1], false);
        return 1;
    }
    m_Labels[step - 1].SetVisited(1);
    // The step's own done mark goes even with keepMarks, since it covers the same spot as the
    // current mark.
    show(m_DoneMarks[step - 1], false);
    show(m_CurrentMarks[step - 1], true);
    if (keepMarks) return 1;
    // For steps 2 to 9 the whole column is rebuilt, which also handles going back: entering step 3
    // shows marks 1 and 2 and hides the rest. Step 1 leaves the other steps' done marks alone.
    if (step >= 2 && step <= 9) {
        for (int k = 1; k <= kSteps; ++k) show(m_DoneMarks[k - 1], k < step);
    } else if (step == 10) {
        // Index 8 is step 9. The marks of steps 1 to 8 are left as they are, shown or not.
        show(m_DoneMarks[8], true);
    }
    return 1;
}

HWND CInstSkinnedMainDlg::SkinButton(int code) const {
    // The cast only lets a const method reuse the lookup; nothing is changed through it.
    auto* self = const_cast<CInstSkinnedMainDlg*>(this);
    CZrButton* b = self->SkinButtonObject(code);
    return b ? b->GetSafeHwnd() : nullptr;
}

// Codes that are neither a wizard button nor a banner are ignored, and the answer is 0 in every
// case.
int CInstSkinnedMainDlg::SetControlText(int code, const std::wstring& text) {
    // A button without a caption cannot be pressed (CZrButton::SetText).
    if (CZrButton* b = SkinButtonObject(code))
        b->SetText(text);
    else if (code == kSkinBanner1)
        m_Banner1.SetText(text);
    else if (code == kSkinBanner2)
        m_Banner2.SetText(text);
    return 0;
}

int CInstSkinnedMainDlg::SetControlTextById(int code, std::uint32_t id) {
    std::wstring text;
    // An id of 0 passes on an empty text, which for a button means cleared and disabled.
    if (id != 0) LoadResourceString(id, text);
    return SetControlText(code, text);
}

int CInstSkinnedMainDlg::SetControlTextFromSettings(int code, std::uint32_t fallbackId,
                                                    int variant) {
    std::wstring element, child;
    // A code or variant the settings do not cover leaves the present caption alone. Next with
    // variant 2 reads "text2", and only if that is empty uses the fallback string.
    if (!SettingsElementOf(code, variant, L"text", element, child)) return 0;
    return SetControlText(code, GetSettingText(fallbackId, element, child));
}

int CInstSkinnedMainDlg::SetControlLinkFromSettings(int code, std::uint32_t fallbackId,
                                                    int variant) {
    std::wstring element, child;
    if (!SettingsElementOf(code, variant, L"url", element, child)) return 0;
    CZrStatic* banner = code == kSkinBanner1   ? &m_Banner1
                        : code == kSkinBanner2 ? &m_Banner2
                                               : nullptr;
    CZrButton* button = SkinButtonObject(code);
    std::wstring link = GetSettingText(fallbackId, element, child);
    // Past the check above a code that is not a banner is one of the four wizard buttons, so
    // button is not null. A code added to SettingsElementOf needs an object in SkinButtonObject or
    // a banner case here.
    if (banner)
        banner->SetURL(link);
    else
        button->SetURL(link);
    return 0;
}

int CInstSkinnedMainDlg::SetButtonLink(int code, const std::wstring& text) {
    if (CZrButton* b = SkinButtonObject(code)) b->SetURL(text);
    return 0;
}

int CInstSkinnedMainDlg::SetButtonLinkById(int code, std::uint32_t id) {
    std::wstring text;
    // An id of 0 sets an empty link, removing the target the button had.
    if (id != 0) LoadResourceString(id, text);
    return SetButtonLink(code, text);
}

void CInstSkinnedMainDlg::ShowButton(int code, bool show) {
    if (CZrButton* b = SkinButtonObject(code)) b->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// Setting a caption decides the enabled state anew, so a page that wants a captioned button
// disabled must call this after SetControlText.
void CInstSkinnedMainDlg::EnableButton(int code, bool enable) {
    if (CZrButton* b = SkinButtonObject(code)) b->EnableWindow(enable);
}

bool CInstSkinnedMainDlg::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    // A click reported by a window that is not this dialog's control of that id becomes a click
    // of that window.
    HWND sender = CommandSender();
    // A command that names no sending window is swallowed here. A sender that is clicked instead
    // reports again under its own id, and that second command gets past this test.
    if (sender != GetDlgItem(id) || !sender) {
        if (sender) sendMessage(sender, BM_CLICK, 0, 0);
        return true;
    }
    switch (id) {
        case kLink1:
        case kLink2:
        case kLink3:
            // Relies on the three link ids being consecutive: 1054 - 1052 gives index 2.
            m_Links[id - kLink1].OpenURL();
            return true;
        case kLogo:
            m_Logo.OpenURL();
            return true;
        case kBack:
            OnBack();
            return true;
        case kNext:
            OnNext();
            return true;
        case kCancel:
        // The plain dialog's cancel id takes the same path as the skin's Cancel button, so both
        // pass the test in OnCancel.
        case kButtonCancel:
            OnCancel();
            return true;
        case kMisc:
            OnMisc();
            return true;
        default:
            // The plain dialog's codes: Enter in a page presses the hidden default button 1, Next.
            return CInstMainDlg::OnCommand(id, code);
    }
}

void CInstSkinnedMainDlg::OnCancel() {
    // Escape and the close box follow the Cancel button: a page that disabled it keeps the wizard.
    HWND cancel = m_Buttons[2].GetSafeHwnd();
    // With no Cancel window at all, the request is dropped just as for a disabled button.
    if (cancel && isWindowEnabled(cancel)) CInstMainDlg::OnCancel();
}

// Paints the background of the current marks in the progress colour. The brush remains owned by
// this object; the caller must not delete it.
HBRUSH CInstSkinnedMainDlg::OnCtlColor(HDC dc, HWND control, UINT kind) {
    if (kind == WM_CTLCOLORSTATIC && m_ProgressBrush)
        for (CZrStatic& m : m_CurrentMarks)
            if (m.GetSafeHwnd() && m.GetSafeHwnd() == control) return m_ProgressBrush;
    return CInstMainDlg::OnCtlColor(dc, control, kind);
}

bool CInstSkinnedMainDlg::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_ERASEBKGND && !IsHighContrastOn()) {
        // For this message w carries the device context. The background is drawn at the page
        // area's corner, so the area must be measured before the picture can land in the right
        // place. In high contrast mode the base class handles the erase instead.
        result = DrawBackground(reinterpret_cast<HDC>(w), m_PageLeft, m_PageTop);
        return true;
    }
    return CInstMainDlg::OnMessage(msg, w, l, result);
}
