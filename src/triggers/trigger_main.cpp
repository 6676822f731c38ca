// nwtrigger and wastrigger: one source, built once per agent type (MIREL_TRIGGER_WAS selects the
// second).
#include <cstdio>

#include "triggers/trigger.h"

int main(int argc, char** argv) {
#ifdef MIREL_TRIGGER_WAS
    const triggers::TriggerParams& params = triggers::kWasTrigger;
#else
    const triggers::TriggerParams& params = triggers::kNwTrigger;
#endif
    return triggers::TriggerMain(params, argc, argv, stderr);
}
