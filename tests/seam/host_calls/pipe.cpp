/*
 * Makes a pipe: fds[0] is the reading end, fds[1] the writing end.
 */
#include <unistd.h>

int hostPipe(int fds[2]) { return ::pipe(fds); }
