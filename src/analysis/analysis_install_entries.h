// Shapes several section writers of the install plan share: registry-operation entries and a
// component's folder below the install folder.
#pragma once

#include <string>
#include <string_view>

class DbKey;

namespace plan_entries {

// regEntries\<base>\<child>: an entry with Location and Operation set when it is made, holding the
// key to act on. Entries of one base name share a location and operation; an entry for another
// gets a name of its own (base_2, base_3 ...), so no later write moves an earlier entry's Location
// or adds a key an entry of the same name was to remove.
// Nothing without a child (null): the node ends its registry pass at an entry that names no key.
// Returns the child key.
DbKey* addRegEntry(DbKey& regEntries, const std::wstring& base, const std::wstring& location,
                   int operation, const std::wstring& child);

// Location and Operation of an entry.
void setEntry(DbKey& entry, const std::wstring& location, int operation);

// The component's folder below the install folder. An installed solution's folder is recorded
// without the closing "\", which must not run into the component's own folder name.
std::wstring componentFolder(const std::wstring& folder, const std::wstring& suffix);

// Appends the words of addition to a package's command line. A feature list (ADDLOCAL=, REMOVE=)
// the line already has takes the new features into its one value (ADDLOCAL=A,B): an installer
// keeps only one value of a property given twice.
void appendCommandText(std::wstring& line, std::wstring_view addition);

}  // namespace plan_entries
