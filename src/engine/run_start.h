// Start of a run, before any node is touched: the process repository is created and loaded with
// the product description of the media, the release folder is recorded, and the command line's
// choices (install mode, solution, reboot, custom parameters) go into the repository. The wizard
// entry and the silent runner both start here.
#pragma once

#include <string>
#include <vector>

#include "foundation/command_line.h"

class DbKey;

// Status codes of the start of a run (message ids of the message table).
inline constexpr int kRunBadSolution = static_cast<int>(0xC0030001u);
inline constexpr int kRunBadInstallMode = static_cast<int>(0xC0030002u);
// LogPath of the product key cannot be read.
inline constexpr int kRunNoLogPath = static_cast<int>(0xC0030003u);
// SourcePath cannot be written under the product key.
inline constexpr int kRunNoSourcePath = static_cast<int>(0xC003001Au);
// The run's log folder cannot be made (its inserts: the folder's parent, the reason).
inline constexpr int kRunNoLogFolder = static_cast<int>(0xC003001Bu);
// The product description cannot be loaded.
inline constexpr int kRunNoProductDescription = static_cast<int>(0xC003001Cu);
inline constexpr int kRunBadRepository = static_cast<int>(0xC003000Bu);
inline constexpr int kRunFeatureUnavailable = static_cast<int>(0xC0030011u);

// Creates and loads the process repository (MirelDb) once, records the release folder as
// SourcePath, and stores the command line's choices. 0, or the failing step's status, whose text
// has then been printed (except for a product description that cannot be loaded). A missing
// required parameter prints the general usage text first. A second call keeps the repository.
int initRepository(const CommandLineParams& params);

// Install mode, the solutions of SOLUTION, the reboot flag and the custom parameters into the
// repository. Mode 9 (configuration check) stores only the mode.
int setCmdParametersToRepository(const CommandLineParams& params);

// The release's package folder: the parent of the program's folder, the release and "\". The
// release must be a single folder name (no separator, drive, wildcard or "."/".."): 87 otherwise.
// 0, or the registry error when the common-files folder cannot be read. solutionType does not
// change the result.
int GetPkgDirectory(const std::wstring& release, int solutionType, std::wstring& folder);

// Appends one row per custom parameter of every solution of the product description (creating
// and loading the repository when there is none). Call it before the command line is parsed, so
// the parser knows the rows. 0 or the load's status.
int defineCustomParameters(CommandLineParams& params);
// One row per key (Key, TYPE "Integer" or text, Value, IsVital) with the repository location.
// Always 0.
int addCustomParameters(const std::vector<DbKey*>& keys, const std::wstring& location,
                        CommandLineParams& params);

// The text and one line feed on standard output (or standard error, see below), as UTF-8.
void printLine(const std::wstring& text);
// Where printLine writes: 1 standard output (the default), 2 standard error, for a run whose
// standard output carries only the progress events a parent process reads.
void setPrintLineHandle(int handle);
