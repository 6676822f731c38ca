#include "rmdir_in_an_inc_file.inc"
