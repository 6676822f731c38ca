// volscout: the volume discovery library. Its only export is DoDiscovery; the foundation and the
// volume information key it runs on are its own hidden copies.
#include "volscout/discovery.h"

extern "C" __attribute__((visibility("default"))) int DoDiscovery(const wchar_t* hostName,
                                                                  const wchar_t* fileName) {
    return RunDiscovery(hostName, fileName);
}
