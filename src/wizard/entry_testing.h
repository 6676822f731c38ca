// The wizard that the installer entry runs, as tests read it from outside its GUI thread.
#pragma once

#include <cstdint>

#include "frame/inst_main_dlg.h"
#include "frame/inst_sequence.h"
#include "platform/ui/harness_testing.h"
#include "wizard/installer_entry.h"

namespace wizardtest {

// The entry's page sequence; null without a wizard.
inline CMsiInstDlgSequence* EntrySequence(plat::ui::TestHarness& h) {
    CMsiInstDlgSequence* s = nullptr;
    h.onGui([&] {
        if (auto* dlg = dynamic_cast<CInstMainDlg*>(theApp.m_pMainWnd))
            s = dynamic_cast<CMsiInstDlgSequence*>(dlg->GetSequence());
    });
    return s;
}

// The position of the page shown; 0 without a wizard.
inline std::uint32_t EntryPosition(plat::ui::TestHarness& h) {
    std::uint32_t at = 0;
    CMsiInstDlgSequence* s = EntrySequence(h);
    h.onGui([&] { at = s && s->Current() ? s->Current()->position : 0; });
    return at;
}

}  // namespace wizardtest
