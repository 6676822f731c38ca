// The order of the wizard's pages by install mode: three static tables of static page objects,
// one per group of install modes, walked by the frame's page sequence as the user presses Next
// and Back. Every table has its own page objects.
#pragma once

#include <cstdint>

#include "frame/inst_dialog.h"
#include "frame/inst_sequence.h"

// Every install mode but 2 and 5 (among them 1 and the configuration check, 9).
DlgSequenceEntry* InstallSequenceTable();
// Install mode 2: add or remove, on a computer that has the product.
DlgSequenceEntry* MaintenanceSequenceTable();
// Install mode 5: the removal of the product.
DlgSequenceEntry* UninstallSequenceTable();

// The table of an install mode and the frame style of the skinned window (which numbered step
// texts of the settings it shows), with or without selected solutions that have options.
struct PageSequence {
    DlgSequenceEntry* table;
    int frameStyle;
};
PageSequence PageSequenceForMode(int installMode, bool hasOptions);
