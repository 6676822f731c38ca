// Helpers the discovery steps share.
#pragma once

#include <string_view>

#include "platform/regtypes.h"

class DbKey;

namespace discdetail {

// Registry access masks of the discovery reads.
inline constexpr plat::REGSAM kRead = plat::KEY_READ;                                 // 0x20019
inline constexpr plat::REGSAM kAll = plat::KEY_ALL_ACCESS;                            // 0xF003F
inline constexpr plat::REGSAM kAll64 = plat::KEY_ALL_ACCESS | plat::KEY_WOW64_64KEY;  // 0xF013F

// The child of that name (ignoring case), made when missing. Names come from the node and the
// task list, so a name is never read as a path: null for an empty name or one holding "\".
DbKey* addChildKey(DbKey* parent, std::wstring_view name);
// Destroys the child of that name when there is one, then makes a new empty one.
DbKey* replaceChildKey(DbKey* parent, std::wstring_view name);

// The repository's Discovery key, made when missing; null without a repository. The caller holds
// the tree lock.
DbKey* discoveryRootMade();

// Whether the repository says this is a 64-bit system (false without a repository).
bool repositoryIs64();

// The machine type a device survey's output (devsurvey.xml) gives: 1 when a line holds both a
// system-name tag and the name of a Tessaline server (case ignored), else 0.
int surveyMachineType(std::string_view survey);

}  // namespace discdetail
