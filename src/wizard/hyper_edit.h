// CHyperEdit: a multi-line edit that shows the words beginning with "http://" or "mailto:" in its
// text as links: drawn underlined over the edit's own painting, lighter under the pointer, with a
// hand pointer, and opened through the shell when clicked (press and release on the same link,
// with no selection made). The links are found again in the visible text at every drawing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame_dialog.h"
#include "platform/registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

struct HyperlinkRange {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
    bool operator==(const HyperlinkRange&) const = default;
};

class CHyperEdit : public CObject {
public:
    static constexpr std::uintptr_t kTimerId = 0x6969;
    static constexpr plat::ui::COLORREF kLinkColor = plat::ui::rgb(92, 92, 154);
    static constexpr plat::ui::COLORREF kHoverColor = plat::ui::rgb(168, 168, 230);

    CHyperEdit() = default;
    ~CHyperEdit() override;
    CHyperEdit(const CHyperEdit&) = delete;
    CHyperEdit& operator=(const CHyperEdit&) = delete;

    // Takes over the edit window (a multi-line edit with a vertical scroll bar) and sets it up.
    void SubclassWindow(plat::ui::HWND edit);
    plat::ui::HWND GetSafeHwnd() const { return m_hWnd; }

    virtual bool IsWordHyperlink(const std::wstring& word) const;
    // The index is the text's end, or a blank, carriage return, line feed or tab.
    static bool IsWordBreak(std::wstring_view text, std::size_t index);
    // The links among the characters first to last (both included) of the text.
    void BuildLinkList(int first, int last);
    const std::vector<HyperlinkRange>& Links() const { return m_linkList; }
    // The link of the last drawing under a client point; empty when none.
    std::wstring GetLinkAtPoint(plat::ui::POINT point) const;
    void DrawHyperlinks();
    // Opens the link through the shell; when the shell cannot, through the open command of the
    // ".htm" file class. The shell's or the program's answer (above 32 is success).
    int GotoURL(const std::wstring& link, int showCommand);
    // The default value of a key. The open's status.
    static std::uint32_t GetRegKey(plat::HKEY root, const std::wstring& subKey, std::wstring& out);
    // The program and leading arguments of a file class's open command: the command cut where
    // its first quoted "%1" (quotes included) begins, else its first bare "%1", else whole, split
    // by the platform's rules. The link follows as an argument of its own.
    static std::vector<std::wstring> OpenCommandArguments(const std::wstring& command);
    // The warning text for a failure code of the shell.
    static std::wstring OpenErrorText(int code);

protected:
    virtual void PreSubclassWindow();
    virtual plat::ui::LRESULT WindowProc(plat::ui::UINT msg, plat::ui::WPARAM w,
                                         plat::ui::LPARAM l);
    plat::ui::LRESULT Default(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l);

private:
    void LoadHandCursor();
    bool BelowLastLine(plat::ui::POINT point) const;
    void OnMouseMove(plat::ui::POINT point);
    void OnLButtonUp(plat::ui::POINT point);
    void OnTimer();

    plat::ui::HWND m_hWnd = nullptr;
    plat::ui::WndProc m_default;
    std::uintptr_t m_timerId = 0;
    int m_lineHeight = 0;
    plat::ui::HFONT m_linkFont = nullptr;
    std::wstring m_pressedLink;
    plat::ui::HCURSOR m_handCursor = nullptr;
    std::vector<HyperlinkRange> m_linkList;
    plat::ui::COLORREF m_linkColor = kLinkColor;
    plat::ui::COLORREF m_hoverColor = kHoverColor;
};
