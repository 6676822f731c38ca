// A test may include any layer.
#include "wizard/wizard.h"
