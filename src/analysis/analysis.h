// CAnalysis: the per-node analysis object. It decides for one node and the solutions chosen for
// it whether the operation of the install mode can be carried out, and explains every rejection
// or warning with reason texts built from the message table.
#pragma once

#include <string>

class CAnalysis {
public:
    CAnalysis();
    virtual ~CAnalysis();
    CAnalysis(const CAnalysis&) = delete;
    CAnalysis& operator=(const CAnalysis&) = delete;

    // Operating-system names. The name index of a discovered OS level (3 to 22 give 4 to 23, any
    // other level -1), and the name of an index with its server-core and service-pack parts
    // (servicePack -1: none).
    static int GetCheckMessageIndex(int osLevel);
    static std::wstring FormatCheckMessage(int index, int servicePack, int serverCore);
};
