/*
 * Runs the wizard's main window: it binds and lays out the controls, starts the page sequence, and
 * passes button clicks to it. The handlers read the sequence's answer to decide whether the dialog
 * stays open or ends, and with which result. Captions and title can be changed from outside by
 * code or string id. The window's brush, fonts, icon and header bitmap belong to the dialog
 * object, so they outlive a single run.
 */
#include "frame/inst_main_dlg.h"

#include "frame/resource_loaders.h"
#include "platform/errors.h"
#include "platform/resource.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

using namespace plat::ui;

CInstMainDlg::CInstMainDlg(CInstSequenceBase* sequence, CDialog* parent)
    : CDialog(parent), m_pSequence(sequence) {
    // The handlers use m_pSequence without a null check, so there has to be one from the start.
    if (!m_pSequence) {
        m_ownedSequence = std::make_unique<CInstSequenceBase>();
        m_pSequence = m_ownedSequence.get();
    }
    m_WhiteBrush = createSolidBrush(rgb(255, 255, 255));
    // A dialog without its icon still works.
    (void)plat::loadIconResource(LoadFrameResources(), kIconId, m_hIcon);
}

CInstMainDlg::~CInstMainDlg() {
    // The window goes first: its handlers still use the brush and the sequence.
    DestroyWindow();
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
    if (m_TitleFont) deleteObject(m_TitleFont);
    if (m_HeaderBitmap) deleteObject(m_HeaderBitmap);
    if (m_hIcon) deleteObject(m_hIcon);
}

// The dialog does not own the given sequence, which must stay alive while the dialog uses it.
// Start is called only from OnInitDialog, so a sequence set during a run is not started here.
int CInstMainDlg::SetSequence(CInstSequenceBase* sequence) {
    if (!sequence) return -1;
    m_ownedSequence.reset();
    m_pSequence = sequence;
    return 0;
}

void CInstMainDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kButtonMisc, m_btnMisc);
    DDX_Control(dx, kHeaderBitmap, m_stcHeader);
    DDX_Control(dx, kBannerBackground, m_stcBannerBack);
    DDX_Control(dx, kLowerLine, m_lineLower);
    DDX_Control(dx, kUpperLine, m_lineUpper);
    DDX_Control(dx, kButtonNext, m_btnNext);
    DDX_Control(dx, kButtonCancel, m_btnCancel);
    DDX_Control(dx, kBanner2, m_stcBanner2);
    DDX_Control(dx, kBanner1, m_stcBanner1);
    DDX_Control(dx, kButtonBack, m_btnBack);
}

bool CInstMainDlg::OnInitDialog() {
    // Controls bound by an earlier run of the same object belonged to a window now gone.
    m_btnMisc = m_stcHeader = m_stcBannerBack = m_lineLower = m_lineUpper = m_btnNext =
        m_btnCancel = m_stcBanner2 = m_stcBanner1 = m_btnBack = nullptr;
    CDialog::OnInitDialog();
    Layout();
    if (m_hIcon) setIcon(m_hWnd, true, m_hIcon);
    LOGFONT lf;
    // Copies the caption's current font and changes only its weight, 700 being bold. The font of
    // an earlier run is deleted first, as its window no longer exists.
    if (m_stcBanner1 && getFont(fontOf(m_stcBanner1), lf)) {
        lf.weight = 700;
        if (m_TitleFont) deleteObject(m_TitleFont);
        m_TitleFont = createFontIndirect(lf);
        setFont(m_stcBanner1, m_TitleFont, true);
    }
    if (m_DefaultTitle.empty())
        SetTitleById(kDefaultTitleString);
    else
        SetTitle(m_DefaultTitle);
    SetBitmap(kHeaderBitmapId);
    // Comes last, so that the sequence finds the controls bound and placed, and the captions it
    // sets are not overwritten by the defaults.
    m_pSequence->Start();
    return true;
}

void CInstMainDlg::Layout() {
    constexpr UINT keep = SWP_NOZORDER | SWP_NOOWNERZORDER;
    // The size has to be set before centring, which depends on it; the centred position is then
    // read back and raised by one pixel.
    setWindowPos(m_hWnd, nullptr, 0, 0, 504, 381, SWP_NOMOVE | keep);
    centerWindow(m_hWnd);
    RECT r;
    getWindowRect(m_hWnd, r);
    setWindowPos(m_hWnd, nullptr, r.left, r.top - 1, 0, 0, SWP_NOSIZE | keep);
    // Controls that were not bound are null and are skipped, so a template may lack some of them.
    auto move = [&](HWND c, int x, int y) {
        if (c) setWindowPos(c, nullptr, x, y, 0, 0, SWP_NOSIZE | keep);
    };
    move(m_stcBanner1, 20, 8);
    move(m_stcBanner2, 28, 30);
    // Above the windows that are not topmost: the banner background must not cover it.
    if (m_lineUpper)
        setWindowPos(m_lineUpper, nullptr, 0, 58, 0, 0, SWP_NOSIZE | SWP_NOOWNERZORDER);
    move(m_lineLower, 0, 312);
    auto button = [&](HWND c, int x) {
        if (c) setWindowPos(c, nullptr, x, 324, 88, 22, keep);
    };
    button(m_btnMisc, 9);
    button(m_btnBack, 218);
    button(m_btnNext, 306);
    button(m_btnCancel, 401);
    setForegroundWindow(m_hWnd);
}

void CInstMainDlg::SetBitmap(std::uint32_t id) {
    HBITMAP bmp = nullptr;
    // When the load fails the current bitmap stays in place.
    if (plat::loadBitmapResource(LoadFrameResources(), id, bmp) != 0) return;
    // The control receives the new image before the old one is deleted, so it does not refer to a
    // deleted bitmap in between.
    if (m_stcHeader) setControlImage(m_stcHeader, IMAGE_BITMAP, bmp);
    if (m_HeaderBitmap) deleteObject(m_HeaderBitmap);
    m_HeaderBitmap = bmp;
    // A null rectangle validates the whole client area, which drops a repaint still pending for
    // the dialog.
    if (m_hWnd) validateRect(m_hWnd, nullptr);
}

int CInstMainDlg::SetTitleById(std::uint32_t id) {
    if (id == 0) return SetTitle(L"");
    std::wstring text;
    // The title stays as it was when the string is not found.
    if (LoadFrameString(id, text) == 0) return int(plat::kErrResourceNameNotFound);
    return SetTitle(text);
}

int CInstMainDlg::SetTitle(const std::wstring& text) {
    // Without a window the text is not stored, yet the result is still 0; a title meant for the
    // coming run goes through SetDefaultTitle.
    if (m_hWnd) setWindowText(m_hWnd, text);
    return 0;
}

int CInstMainDlg::GetTitle(std::wstring& text) {
    text = m_hWnd ? getWindowText(m_hWnd) : std::wstring();
    return int(text.size());
}

int CInstMainDlg::SetControlTextById(int code, std::uint32_t id) {
    if (id == 0) return SetControlText(code, L"");
    std::wstring text;
    if (LoadFrameString(id, text) == 0) return int(plat::kErrResourceNameNotFound);
    return SetControlText(code, text);
}

HWND CInstMainDlg::ButtonOf(int code) const {
    switch (code) {
        case kButtonNext:
            return m_btnNext;
        case kButtonBack:
            return m_btnBack;
        case kButtonCancel:
            return m_btnCancel;
        case kButtonMisc:
            return m_btnMisc;
        default:
            return nullptr;
    }
}

int CInstMainDlg::SetControlText(int code, const std::wstring& text) {
    // Banner ids and button codes share one number space here: the banners are tested first and
    // the rest goes to ButtonOf, which gives null for an unknown code.
    HWND c = code == kBanner1 ? m_stcBanner1 : code == kBanner2 ? m_stcBanner2 : ButtonOf(code);
    if (c) setWindowText(c, text);
    return 0;
}

int CInstMainDlg::GetControlText(int code, std::wstring& text) {
    HWND c = code == kBanner1 ? m_stcBanner1 : code == kBanner2 ? m_stcBanner2 : ButtonOf(code);
    if (!c) return -1;
    text = getWindowText(c);
    return int(text.size());
}

void CInstMainDlg::ShowButton(int code, bool show) {
    if (HWND b = ButtonOf(code)) showWindow(b, show ? SW_SHOW : SW_HIDE);
}

void CInstMainDlg::EnableButton(int code, bool enable) {
    if (HWND b = ButtonOf(code)) enableWindow(b, enable);
}

int CInstMainDlg::PressButton(int code) { return m_pSequence->ProcessButton(code); }

void CInstMainDlg::SetCancelTextById(std::uint32_t id) {
    std::wstring text;
    LoadFrameString(id, text);
    // An empty text makes OnCancel build its default question at the next cancel.
    SetCancelText(text);
}

bool CInstMainDlg::OnCommand(int id, int code) {
    // Other notifications of the buttons are reported as not handled.
    if (code != BN_CLICKED) return false;
    switch (id) {
        case kButtonBack:
            OnBack();
            return true;
        case kButtonNext:
            OnNext();
            return true;
        case kButtonCancel:
            OnCancel();
            return true;
        case kButtonMisc:
            OnMisc();
            return true;
        default:
            return false;
    }
}

void CInstMainDlg::OnBack() {
    // Only a negative answer ends the dialog, with the Back code as result; unlike OnNext, this
    // path does not destroy the pages itself.
    if (m_pSequence->ProcessButton(kButtonBack) < 0) EndDialog(kButtonBack);
}

void CInstMainDlg::OnNext() {
    int r = m_pSequence->ProcessButton(kButtonNext);
    // Zero and positive answers other than 259 keep the dialog open.
    if (r != 259 && r >= 0) return;
    // The pages are children of this window, so they are released while it still exists.
    m_pSequence->DestroyPages();
    // The answer becomes the dialog's result: 259 stays 259, -2 becomes 2, and another negative
    // value such as -1 becomes 1.
    EndDialog(r == -2 ? 2 : r == 259 ? 259 : 1);
}

void CInstMainDlg::OnCancel() {
    std::wstring title;
    LoadFrameString(kDefaultTitleString, title);
    // The question is built once and kept, so later cancels reuse it until SetCancelText changes
    // it.
    if (m_CancelText.empty()) {
        // The frame's text is a format with one insert, the default title.
        std::wstring format;
        LoadFrameString(kCancelFormatString, format);
        std::size_t at = format.find(L"%s");
        // Replaces the two characters of the insert: "Quit %s?" with the title "Setup" becomes
        // "Quit Setup?". A format without an insert is used unchanged.
        m_CancelText = at == std::wstring::npos ? format : format.replace(at, 2, title);
    }
    // The sequence is asked first; a non-zero answer returns without the question, and the dialog
    // is not ended here.
    if (m_pSequence->ProcessButton(kButtonCancel) != 0) return;
    // The box is owned by this dialog but takes its caption from the main window when there is
    // one.
    HWND main = GetMainWindow() ? GetMainWindow() : m_hWnd;
    if (messageBox(m_hWnd, m_CancelText, getWindowText(main), MB_YESNO | MB_ICONQUESTION) == IDYES)
        EndDialog(2);
}

void CInstMainDlg::OnMisc() { m_pSequence->ProcessButton(kButtonMisc); }

// Gives the banner background and its two captions a white ground. The text background colour must
// match the brush, or the captions would show boxes behind their letters. The brush remains the
// dialog's own, so the caller must not delete it.
HBRUSH CInstMainDlg::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CDialog::OnCtlColor(dc, control, kind);
    if (kind == WM_CTLCOLORSTATIC &&
        (control == m_stcBannerBack || control == m_stcBanner1 || control == m_stcBanner2)) {
        setBkColor(dc, rgb(255, 255, 255));
        return m_WhiteBrush;
    }
    return brush;
}

// The controls draw themselves.
void CInstMainDlg::OnPaint() {
    // The begin and end pair is needed even with nothing to draw: it validates the update region,
    // without which paint messages would keep coming.
    PAINTSTRUCT ps;
    beginPaint(m_hWnd, ps);
    endPaint(m_hWnd, ps);
}

void CInstMainDlg::OnDestroy() { CDialog::OnDestroy(); }
