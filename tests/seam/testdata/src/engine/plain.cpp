// Code that uses the platform only; its comments may name getenv or <unistd.h>.
#include "platform/files.h"

const char* kNote = "std::filesystem is not used here";
