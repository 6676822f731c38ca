// CZrWebBrowser: an HTML surface inside a wizard page, over the window model's web view. It can be
// made over a page of the skinned main dialog as a child of the main dialog, with a hole cut into
// the page's window region so that it shows through; it shows an address or an HTML text (written
// into the document, or through a temporary UTF-8 file of its own), prints with a page header and
// footer and saves the document through the window model's provider.
#pragma once

#include <string>

#include "platform/ui/types.h"

class CDialog;

class CZrWebBrowser {
public:
    static constexpr int kControlId = 10000;
    static constexpr int kHide = 0, kShow = 5;

    CZrWebBrowser();
    // Deletes the temporary file this browser made, then its window.
    virtual ~CZrWebBrowser();
    CZrWebBrowser(const CZrWebBrowser&) = delete;
    CZrWebBrowser& operator=(const CZrWebBrowser&) = delete;

    // Makes the browser (control 10000, visible, a tab stop) and navigates to the address
    // ("about:blank" when empty). In region mode it is a child of the host's parent, placed over
    // the rectangle given in the host's client coordinates; otherwise a child of the host. Non-zero
    // on success.
    virtual int Create(int left, int top, int right, int bottom, CDialog* host,
                       const std::wstring& address, int regionMode);
    virtual int Create(const plat::ui::RECT& rect, CDialog* host, const std::wstring& address,
                       int regionMode);
    // Over the parent's control of that id (its rectangle in the parent's client coordinates).
    virtual int Create(int controlId, CDialog* parent, const std::wstring& address, int regionMode);

    // Only show (5) and hide (0); any other command gives 0 and changes nothing. In region mode
    // the host's region gets the hole for showing and is whole again for hiding. Non-zero when the
    // browser was visible before.
    int ShowWindow(int command);
    int Navigate(const std::wstring& address);
    // Reloads the shown document, so a file written again is shown anew. 0 without one.
    int Refresh();
    // Through the file: the text as UTF-8 with a byte-order mark in the temporary file, then
    // shown from there; otherwise written into the document (0 without one). 1 or 0.
    int WriteHTML(const std::wstring& text, bool throughFile);
    // The print dialog for the document; flag 0 prints with a one-blank header and footer. 0
    // without a document, else 1.
    int Print(int flag, const std::wstring& header, const std::wstring& footer);
    // The save dialog, starting at the path when one is given. 0 without a document, else 1.
    int SaveAs(const std::wstring& path);
    int SaveAsDialog();
    // Writes EF BB BF and the text's UTF-8 form, replacing the file; an empty text writes nothing.
    // 1, or 0 when the file cannot be written.
    int WriteUTF8File(const std::wstring& text, const std::wstring& path);

    plat::ui::HWND GetSafeHwnd() const { return m_hWnd; }
    // The temporary file (a Windows path), empty until the first write through the file.
    const std::wstring& TempFile() const { return m_TempFile; }

    // Shift+Tab released moves the focus to the browser (consumed); everything else passes.
    virtual bool PreTranslateMessage(plat::ui::MSG& msg);

private:
    // Makes this browser's own temporary file, new and private to the user.
    bool MakeTempFile();
    void SetHostRegion(bool hole);

    plat::ui::HWND m_hWnd = nullptr;
    int m_RegionMode = 0;
    CDialog* m_pHost = nullptr;
    std::wstring m_TempFile;
    bool m_TempMade = false;
    plat::ui::RECT m_HostRect{0, 0, 0, 0};
    plat::ui::RECT m_BrowserRect{0, 0, 0, 0};
};
