// CZrStatic: the frame's static control for the skinned main dialog. Banner and caption texts
// drawn transparently over the background in a font and colours from the settings, texts that act
// as links (hover colour that ends on a 100 ms timer, visited colour, link cursor, tooltip, their
// target opened with the shell), and pictures drawn through a shape taken from the picture.
#pragma once

#include <cstdint>
#include <string>

#include "frame/frame_dialog.h"
#include "platform/ui/types.h"

class CZrStatic : public CWnd {
public:
    static constexpr std::uintptr_t kHoverTimer = 100;
    static constexpr std::uint32_t kHoverPeriodMs = 100;

    CZrStatic() = default;
    ~CZrStatic() override;

    // In high contrast all three become the system's button-text colour.
    void SetColors(plat::ui::COLORREF link, plat::ui::COLORREF visited, plat::ui::COLORREF hover);
    // Font settings take effect when the control is attached.
    void SetFontHeight(int height) { m_FontHeight = height; }
    void SetFontName(const std::wstring& name) { m_FontName = name; }
    void SetUnderline(int flag) { m_Underline = flag; }
    void SetItalic(int flag) { m_Italic = flag; }
    void SetBold(int flag) { m_Bold = flag; }
    void SetShowHoverColor(int flag) { m_ShowHoverColor = flag; }
    void SetShowLinkCursor(int flag) { m_ShowLinkCursor = flag; }
    void SetTooltip(int flag) { m_TooltipFlag = flag; }
    // Plain: may stay empty and gets no tooltip.
    void SetPlain(int flag) { m_Plain = flag; }
    void SetURL(const std::wstring& url);
    void SetURLParameters(const std::wstring& parameters) { m_UrlParameters = parameters; }
    void SetVisited(int flag);

    // A shown control is hidden, given the text and shown again (the background repaints).
    void SetText(const std::wstring& text);
    // Shaped: the picture's top-left colour is transparent and the control takes its size; the
    // caller keeps the bitmap. Not shaped: the control's normal picture.
    void SetBitmap(plat::ui::HBITMAP bitmap, bool shaped);
    void UpdateTooltip();
    // Opens the link target: visited on success, else a beep and a message box.
    std::uintptr_t OpenURL();
    bool DestroyWindow();

    const std::wstring& GetURL() const { return m_Url; }
    bool IsVisited() const { return m_Visited != 0; }
    bool IsHovering() const { return m_Hovering != 0; }
    plat::ui::COLORREF TextColor() const;
    plat::ui::HWND GetTooltip() const { return m_Tooltip; }

    bool OnChildNotify(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                       plat::ui::LRESULT& result) override;

protected:
    void PreSubclassWindow() override;
    bool OnWndMsg(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                  plat::ui::LRESULT& result) override;

private:
    void Redraw();
    void DrawPicture(plat::ui::HDC dc, bool paint);
    void ClearPicture();

    plat::ui::COLORREF m_LinkColor = plat::ui::rgb(220, 170, 0);
    plat::ui::COLORREF m_VisitedColor = plat::ui::rgb(0, 0, 238);
    plat::ui::COLORREF m_HoverColor = plat::ui::rgb(255, 0, 0);
    int m_Hovering = 0;
    int m_Visited = 0;
    int m_Underline = 0;
    std::wstring m_Url;
    std::wstring m_UrlParameters;
    plat::ui::HFONT m_Font = nullptr;
    plat::ui::HCURSOR m_LinkCursor = nullptr;
    plat::ui::HWND m_Tooltip = nullptr;
    int m_FontHeight = 12;
    std::wstring m_FontName = L"Arial";
    int m_Italic = 0;
    int m_Bold = 0;
    int m_TooltipFlag = 1;
    int m_ShowHoverColor = 1;
    int m_ShowLinkCursor = 0;
    int m_Plain = 0;
    int m_PictureWidth = 0, m_PictureHeight = 0;
    plat::ui::HBITMAP m_Picture = nullptr;  // the shaped picture (the caller's bitmap)
    plat::ui::HRGN m_PictureRegion = nullptr;
    std::uint32_t m_PlainType = 0;  // the static's own type while it shows a shaped picture
};
