// Display names of Windows versions on the name-index scale of the media description's OSLevel
// values and the message table (1 to 23; 1 to 3 stand for every edition of one version). The
// report shows a node's platform with them and the analysis builds its reason texts from them.
#pragma once

#include <string>

// The name index of a discovered OS level: 3 to 22 give 4 to 23; any other level gives -1.
int osNameIndex(int osLevel);

// The message-table name of the index ("Unknown Operating System" outside 1 to 23); when
// serverCore is not 0, a blank and the server-core text; when servicePack is not -1, the
// service-pack text and the number.
std::wstring formatOsName(int index, int servicePack, int serverCore);
