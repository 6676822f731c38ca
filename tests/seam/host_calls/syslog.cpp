/*
 * Logs through "%s", so percent signs in the text stay plain characters.
 */
#include <syslog.h>

void hostSyslog(const char* text) { ::syslog(LOG_INFO, "%s", text); }
