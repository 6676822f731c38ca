/*
 * Sends SIGTERM to a process; an id of 0 or below addresses a group or more.
 */
#include <csignal>

int hostKill(int pid) { return ::kill(pid, SIGTERM); }
