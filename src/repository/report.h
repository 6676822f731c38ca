// MirelReport: the installation report the wizard shows and writes as mirelReport.htm. It is a
// markup element tree (markup_element.h) written by KeyConverter::saveMarkupFile: the installer's
// version and times, the selected products, options and computers, and per computer its platform,
// free disk space, previously installed software, install folder and, once the operation runs,
// the overall status and a checked or crossed entry per task. Labels come from the message table.
//
// The report reads the process's repository (MirelDb) and lives in it as the root's child Report.
// It is built and changed on the wizard's GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repository/markup_element.h"

class MirelReport : public MarkupElement {
public:
    enum : int {
        kErrNotInitialized = 0x40060033,                   // "Repository not initialized"
        kErrBadParameter = static_cast<int>(0xC0060003u),  // "Bad Parameter value."
        kErrUnknown = static_cast<int>(0xC0060001u),       // "Unknown error."
    };

    // The element Report (TAG Report), with no body yet.
    MirelReport();
    // The lists point into this tree; a copy would point into the wrong one.
    MirelReport(const MirelReport&) = delete;
    MirelReport& operator=(const MirelReport&) = delete;

    // Head, skeleton body, selected products, options and computers, log location; stops at the
    // first non-zero result and returns it.
    int generatePreOpReport();

    // Adds the overall-status and detailed-status rows to every computer's table (once per
    // computer). 0x40060033 without UserInput; 0xC0060001 when a cell cannot be added.
    int setHostStatusInfo();
    // Replaces the computer's overall status text. 0xC0060003 for a computer that is not in the
    // report (names compare ignoring case) or has no status rows yet.
    int setHostCurrentOverallInstallStatus(const std::wstring& host, const std::wstring& status);
    // A checked (success) or crossed task entry under the computer's pre-operation, operation or
    // post-operation item, with a reason table for a failure with a reason. 0xC0060003 for a
    // computer that is not in the report or has no status rows yet.
    int addPreOpTask(const std::wstring& host, const std::wstring& task, bool success,
                     const std::wstring& reason);
    int addOnOpTask(const std::wstring& host, const std::wstring& task, bool success,
                    const std::wstring& reason);
    int addPostOpTask(const std::wstring& host, const std::wstring& task, bool success,
                      const std::wstring& reason);

    // A byte count as the report shows it: "%.2f GB", "MB", "KB" from 1024 of a unit up, else
    // the whole number and "Bytes" (unit names from the string table).
    static std::wstring formatFreeSpace(std::uint64_t bytes);

    // The steps of generatePreOpReport.
    int init();
    int setSkeletonBody();
    int addMirelVersion();
    int addStartTime();
    int addEndTime();
    int setConsoleHostLogFileLocation();
    int setSelectedSolutions();
    int setSelectedSolOptions();
    int setHostInfo();
    // The computer's table below parent, filled from its discovered facts. 0 also when the
    // computer was not discovered (the table stays empty).
    int setHostDiscoveryInfo(MarkupElement* parent, const std::wstring& host,
                             const std::wstring& domain);
    // Rows of previously installed solutions, options and components from the node's copy of the
    // maker's registry key (Software\Calvory). 0 when there is nothing to add.
    int setExistingSolInfo(MarkupElement* table, const DbKey* vendorKey);
    int setExistingSolOptInfo(MarkupElement* table, const DbKey* vendorKey);
    int setExistingComponentsInfo(MarkupElement* table, const DbKey* vendorKey);

private:
    enum class Phase { Pre, On, Post };
    int addTask(Phase phase, const std::wstring& host, const std::wstring& task, bool success,
                const std::wstring& reason);
    // A row of the time and location table; rc of the read, 0 when the row was added.
    int addRootTextRow(const wchar_t* property, std::uint32_t labelId);

    MarkupElement* body_ = nullptr;
    MarkupElement* mainTable_ = nullptr;
    // Per computer, same index throughout; the status entries stay null until setHostStatusInfo.
    std::vector<std::wstring> hostNames_;
    std::vector<MarkupElement*> hostTables_;
    std::vector<DbKey*> overallCells_;
    std::vector<MarkupElement*> preOpItems_;
    std::vector<MarkupElement*> onOpItems_;
    std::vector<MarkupElement*> postOpItems_;
};
