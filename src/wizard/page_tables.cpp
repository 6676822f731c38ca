/*
 * Defines three page tables, with the page objects they point to, and chooses one of them together
 * with a frame style for an install mode. A row holds its own position, its page, the position
 * Next leads to and the position Back leads to. Rows are linked by these numbers and not by their
 * place in the array, so adding or removing a page means changing the neighbouring rows too. A row
 * with a null page closes each table. Pages and tables have static storage, so whatever a page
 * object keeps lasts from one run of a table to the next within the process.
 */
#include "wizard/page_tables.h"

#include "wizard/final_page.h"
#include "wizard/finish_summary_page.h"
#include "wizard/folder_selection_page.h"
#include "wizard/freshline_page.h"
#include "wizard/installation_complete_page.h"
#include "wizard/installation_progress_page.h"
#include "wizard/license_agreement_page.h"
#include "wizard/maintenance_type_page.h"
#include "wizard/mirel_inst_type_page.h"
#include "wizard/node_selection_page.h"
#include "wizard/solution_options_page.h"
#include "wizard/summary_page.h"
#include "wizard/validation_page.h"
#include "wizard/welcome_page.h"

namespace {

// The install group. Its install-type and folder pages stand in no table.
InstallWelcomeStart g_InstallWelcome;
CDlgLicenseAgreement g_InstallLicense;
CDlgMirelNodeSelection g_InstallNodeSelection;
CDlgMirelSolutionOptions g_InstallOptions;
CDlgMirelValidationSummary g_InstallValidation;
CDlgMirelSummaryInfo g_InstallSummary;
CMirelInstallationProgress g_InstallProgress;
CMirelFinishSummary g_InstallFinishSummary;
CMirelInstallationComplete g_InstallComplete;
CDlgFinalAndLocalReboot g_InstallFinal;
CDlgMirelInstType g_InstallInstType;
CDlgFolderSelection g_InstallFolder;

// For example, from the node selection at 300 Next leads to the options at 500 and Back to the
// license at 100. The first row has 0 as its Back position, as no page comes before it, and the
// last row leads to EndPosition.
DlgSequenceEntry g_InstallTable[] = {
    {BeginPosition, &g_InstallWelcome, 100, 0, nullptr},
    {100, &g_InstallLicense, 300, BeginPosition, nullptr},
    {300, &g_InstallNodeSelection, 500, 100, nullptr},
    {500, &g_InstallOptions, 600, 300, nullptr},
    {600, &g_InstallValidation, 700, 500, nullptr},
    {700, &g_InstallSummary, 800, 600, nullptr},
    {800, &g_InstallProgress, 900, 700, nullptr},
    {900, &g_InstallFinishSummary, 950, 800, nullptr},
    {950, &g_InstallComplete, 975, 900, nullptr},
    {975, &g_InstallFinal, EndPosition, 950, nullptr},
    {0, nullptr, 0, 0, nullptr},
};

// The maintenance group.
CDlgMirelMaintenanceType g_MaintenanceType;
CDlgMirelSolutionOptions g_MaintenanceOptions;
CDlgFreshline g_MaintenanceFreshline;
CDlgMirelValidationSummary g_MaintenanceValidation;
CDlgMirelSummaryInfo g_MaintenanceSummary;
CMirelInstallationProgress g_MaintenanceProgress;
CMirelFinishSummary g_MaintenanceFinishSummary;
CMirelInstallationComplete g_MaintenanceComplete;
CDlgFinalAndLocalReboot g_MaintenanceFinal;

// Starts with the maintenance type and goes straight to the options, with no license or node
// selection. A position means something only within its own table: 500 is the freshline page here,
// the options in the install table and the validation in the uninstall table.
DlgSequenceEntry g_MaintenanceTable[] = {
    {BeginPosition, &g_MaintenanceType, 300, 0, nullptr},
    {300, &g_MaintenanceOptions, 500, BeginPosition, nullptr},
    {500, &g_MaintenanceFreshline, 600, 300, nullptr},
    {600, &g_MaintenanceValidation, 700, 500, nullptr},
    {700, &g_MaintenanceSummary, 800, 600, nullptr},
    {800, &g_MaintenanceProgress, 900, 700, nullptr},
    {900, &g_MaintenanceFinishSummary, 950, 800, nullptr},
    {950, &g_MaintenanceComplete, 975, 900, nullptr},
    {975, &g_MaintenanceFinal, EndPosition, 950, nullptr},
    {0, nullptr, 0, 0, nullptr},
};

// The mode-5 group. Its install-type page stands in no table.
InstallWelcomeStart g_UninstallWelcome;
// Unlike the install group's folder page, this one is in its table, at position 100.
CDlgFolderSelection g_UninstallFolder;
CDlgMirelNodeSelection g_UninstallNodeSelection;
CDlgMirelSolutionOptions g_UninstallOptions;
CDlgMirelValidationSummary g_UninstallValidation;
CDlgMirelSummaryInfo g_UninstallSummary;
CMirelInstallationProgress g_UninstallProgress;
CMirelFinishSummary g_UninstallFinishSummary;
CMirelInstallationComplete g_UninstallComplete;
CDlgFinalAndLocalReboot g_UninstallFinal;
CDlgMirelInstType g_UninstallInstType;

// From the options to the finish summary, the positions are not those of the install table: the
// progress page is at 700 here and at 800 there. Copying a row between the tables therefore means
// renumbering its links.
DlgSequenceEntry g_UninstallTable[] = {
    {BeginPosition, &g_UninstallWelcome, 100, 0, nullptr},
    {100, &g_UninstallFolder, 200, BeginPosition, nullptr},
    {200, &g_UninstallNodeSelection, 300, 100, nullptr},
    {300, &g_UninstallOptions, 500, 200, nullptr},
    {500, &g_UninstallValidation, 600, 300, nullptr},
    {600, &g_UninstallSummary, 700, 500, nullptr},
    {700, &g_UninstallProgress, 800, 600, nullptr},
    {800, &g_UninstallFinishSummary, 900, 700, nullptr},
    {900, &g_UninstallComplete, 950, 800, nullptr},
    {950, &g_UninstallFinal, EndPosition, 900, nullptr},
    {0, nullptr, 0, 0, nullptr},
};

}  // namespace

// Each call returns the same array, not a copy, so a change made through the pointer is seen by
// every later caller.
DlgSequenceEntry* InstallSequenceTable() { return g_InstallTable; }
DlgSequenceEntry* MaintenanceSequenceTable() { return g_MaintenanceTable; }
DlgSequenceEntry* UninstallSequenceTable() { return g_UninstallTable; }

// Modes 5 and 2 are tested by value and any other number falls through to the install table. The
// options flag changes only the frame style; the options page stays in the table either way. For
// example, mode 2 without options gives the maintenance table with style 3, and mode 9 with
// options gives the install table with style 1.
PageSequence PageSequenceForMode(int installMode, bool hasOptions) {
    if (installMode == 5) return {UninstallSequenceTable(), hasOptions ? 1 : 5};
    if (installMode == 2) return {MaintenanceSequenceTable(), hasOptions ? 2 : 3};
    return {InstallSequenceTable(), hasOptions ? 1 : 5};
}
