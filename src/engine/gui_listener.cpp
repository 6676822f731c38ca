/*
 * Hands each progress text to the window as a heap copy in a posted message, so the caller's
 * buffer may change once OnMessage returns. One mutex covers the post and the change of window.
 */
#include "engine/gui_listener.h"

#include <cwchar>

#include "foundation/logger.h"
#include "platform/errors.h"

int CGUIListener::OnMessage(int, const wchar_t* text, int) {
    TRACE_SCOPE(L"CGUIListener::OnMessage");
    std::size_t length = text ? std::wcslen(text) : 0;
    wchar_t* copy = new wchar_t[length + 1]();  // zero-filled: the copy ends with its NUL
    if (length) std::wmemcpy(copy, text, length);
    // No window yet counts as an invalid one: the copy would reach no reader.
    std::unique_lock lock(m_posting);
    plat::ui::HWND window = m_window;
    std::uint32_t rc = window ? plat::ui::postMessage(window, kProgressMessage,
                                                      reinterpret_cast<plat::ui::WPARAM>(copy), 0)
                              : std::uint32_t(plat::kErrInvalidWindowHandle);
    // Logging needs no lock, so a slow log does not hold up SetWindow or other posts.
    lock.unlock();
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Post Message Failed, (Error(%ld)= %s)\n", long(rc),
                  plat::systemErrorText(rc));
        // A failed post has no receiver to free the copy.
        delete[] copy;
    }
    return 0;
}

void CGUIListener::SetWindow(plat::ui::HWND window) {
    std::lock_guard lock(m_posting);
    m_window = window;
}

void FreeGuiMessageText(plat::ui::WPARAM wParam) { delete[] reinterpret_cast<wchar_t*>(wParam); }
