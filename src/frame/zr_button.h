// CZrButton: the frame's owner-drawn button. One class draws bitmap buttons (up to six state
// pictures, optionally shaped by a mask), check boxes and radio buttons drawn the same way, and
// text-only links drawn transparently over the skinned background that change colour on hover
// and after a visit and open their target with the shell. CZrExpandDialog: a small dialog base
// that places itself at the bottom-right corner of its parent window.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame/frame_dialog.h"
#include "platform/ui/types.h"

class CZrButton : public CWnd {
public:
    // Message a radio button sends its group's other buttons when it is checked.
    static constexpr plat::ui::UINT kUncheckMessage = 1280;
    static constexpr int kLinkCursorId = 3693;
    enum Kind { kPush = 0, kCheck = 2, kRadio = 4 };

    CZrButton() = default;
    ~CZrButton() override;

    // Bitmap ids of the frame resource library (0: none; the disabled one defaults to the normal
    // one); mode 0 natural size, 1 stretched, 2 tiled.
    void SetBitmaps(std::uint32_t normal, std::uint32_t pressed, std::uint32_t hover,
                    std::uint32_t disabled, std::uint32_t focus, std::uint32_t mask, int mode,
                    int drawEdge, int focusRect);
    void SetColors(plat::ui::COLORREF link, plat::ui::COLORREF visited, plat::ui::COLORREF hover);
    void SetBold(int flag);
    void SetFontHeight(int height);
    void SetItalic(int flag);
    void SetFontName(const std::wstring& name);
    void SetUnderline(int flag);
    void SetShowHoverColor(int flag) { m_ShowHoverColor = flag; }
    // Stored only: the cursor over the button is always the link cursor.
    void SetShowLinkCursor(int flag) { m_ShowLinkCursor = flag; }
    void SetFitToText(int flag) { m_FitToText = flag; }
    void SetTooltipRelay(int flag) { m_TooltipRelay = flag; }
    // A target beginning with ".\" is completed with the current folder.
    void SetURL(const std::wstring& url);
    void SetURLParameters(const std::wstring& parameters) { m_UrlParameters = parameters; }
    void SetTooltipText(const std::wstring& text);
    void SetVisited(int flag);
    // The text; the button is enabled exactly when it is not empty.
    void SetText(const std::wstring& text);
    void SetCaption(const std::wstring& text) { SetText(text); }
    void EnableWindow(bool enable);
    void ShowWindow(int command);

    // Opens the link target: visited on success, else a beep and a message box. The shell's
    // result.
    std::uintptr_t OpenURL();
    // The shell's "open" of the target in its own folder; without an associated program the
    // system's choice of a program. The last result.
    static std::uintptr_t ShellOpen(plat::ui::HWND owner, const std::wstring& target, int show,
                                    const std::wstring& parameters);
    int CancelPress();

    const std::wstring& GetURL() const { return m_Url; }
    bool IsVisited() const { return m_Visited != 0; }
    bool IsHovering() const { return m_Hovering != 0; }
    int GetKind() const { return m_Kind; }
    plat::ui::HWND GetTooltip() const { return m_Tooltip; }
    plat::ui::RECT GetTextRect() const { return m_TextRect; }

    bool OnChildNotify(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                       plat::ui::LRESULT& result) override;

protected:
    void PreSubclassWindow() override;
    bool PreTranslateMessage(plat::ui::MSG& msg) override;
    bool OnWndMsg(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                  plat::ui::LRESULT& result) override;
    virtual void DrawItem(const plat::ui::DRAWITEMSTRUCT& dis);

private:
    void SelectTextFont(plat::ui::HDC dc);
    void RefreshBackground(int state);
    void DrawBitmap(plat::ui::HDC dc, plat::ui::HBITMAP bitmap, const plat::ui::RECT& item);
    void SetCheck(int check);
    void ApplyMaskRegion();
    bool Usable() const;
    void Redraw();

    int m_Check = 0;
    int m_Kind = kPush;
    int m_Hovering = 0;
    int m_Pressing = 0;
    int m_BackgroundState = 0;
    int m_Visited = 0;
    int m_Bold = 0;
    int m_FontHeight = -1;
    int m_Italic = 0;
    std::wstring m_FontName;
    int m_TooltipRelay = 1;
    int m_Underline = 0;
    std::wstring m_Url;
    std::wstring m_UrlParameters;
    std::wstring m_TooltipText;
    int m_ShowHoverColor = 0;
    int m_ShowLinkCursor = 0;
    int m_FitToText = 0;
    int m_ShapeDirty = 1;
    plat::ui::UINT m_TextFormat = 0;
    plat::ui::HCURSOR m_LinkCursor = nullptr;
    plat::ui::RECT m_TextRect;
    plat::ui::HWND m_BackgroundWnd = nullptr;
    plat::ui::HWND m_Tooltip = nullptr;
    // Normal, pressed, disabled, mask, hover, focus.
    std::array<plat::ui::HBITMAP, 6> m_Bitmaps{};
    int m_FocusRect = 0;
    plat::ui::COLORREF m_LinkColor = 0;  // the system's button-text colour until set
    bool m_LinkColorSet = false;
    plat::ui::COLORREF m_HoverColor = 0, m_VisitedColor = 0;
    int m_DrawEdge = 0;
    int m_BitmapMode = 1;
    plat::ui::HFONT m_Font = nullptr;
};

class CZrExpandDialog : public CDialog {
public:
    static constexpr std::uintptr_t kCloseTimer = 1280;
    // The window to place is the dialog itself unless another is given.
    explicit CZrExpandDialog(CDialog* parent = nullptr, CDialog* place = nullptr);
    ~CZrExpandDialog() override;

    // Moves the window to place to the bottom-right corner of its parent (centred when the
    // parent reaches beyond the desktop) and records where it started.
    void PositionDialog();
    bool IsPlaced() const { return m_Placed; }
    plat::ui::RECT StartRect() const { return m_StartRect; }
    plat::ui::SIZE PlacedSize() const { return m_Size; }

    int m_YesNo = 0;
    int m_EndCode = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;

private:
    plat::ui::HBRUSH m_Background;
    bool m_Placed = false;
    plat::ui::RECT m_StartRect;
    plat::ui::SIZE m_Size;
    CDialog* m_Place;
};

// Shared by the frame's link controls: a tooltip for the control's client area with the text.
plat::ui::HWND MakeLinkTooltip(plat::ui::HWND control, const std::wstring& text);
// The link cursor of the frame resource library (null when it has none).
plat::ui::HCURSOR LoadLinkCursor();
// Opens a link target for a control: the shell's result; on failure a beep and a message box.
std::uintptr_t OpenLinkFor(plat::ui::HWND control, const std::wstring& target,
                           const std::wstring& parameters);
