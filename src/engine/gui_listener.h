// CGUIListener: the listener of the wizard's progress page. It posts every progress message to
// the page's window as message 0x8002 (WM_APP + 2) with a private copy of the text in wParam and
// 0 in lParam; the window's thread owns the copy and releases it with FreeGuiMessageText once it
// has read it. The message is posted, never sent, so the engine's threads never wait for the
// wizard. OnMessage may be called from several threads at once.
#pragma once

#include <atomic>
#include <mutex>

#include "engine/engine_interfaces.h"
#include "platform/ui/window.h"

class CGUIListener : public IMsgListener {
public:
    static constexpr plat::ui::UINT kProgressMessage = plat::ui::WM_APP + 2;

    CGUIListener() = default;
    virtual ~CGUIListener() = default;
    // The window that receives the messages; set before the listener is registered. Null stops
    // the posts: once it returns, no post of this listener is under way, so its window's queue
    // can be emptied of them for good.
    void SetWindow(plat::ui::HWND window);
    // Posts a copy of the text (measured up to its terminating NUL). A post that fails is logged
    // and its copy released. Always 0.
    int OnMessage(int size, const wchar_t* text, int flags) override;
    // 0: nothing changes it.
    int GetStatus() override { return m_status.load(); }

private:
    std::mutex m_posting;  // a post and a change of window do not overlap
    plat::ui::HWND m_window = nullptr;
    std::atomic<int> m_status{0};
};

// The text of a message 0x8002, as its receiver reads it.
inline const wchar_t* GuiMessageText(plat::ui::WPARAM wParam) {
    return reinterpret_cast<const wchar_t*>(wParam);
}
// Releases the copy a message 0x8002 carries.
void FreeGuiMessageText(plat::ui::WPARAM wParam);
