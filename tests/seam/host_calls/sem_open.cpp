/*
 * Opens a named semaphore; mode 0600 and value 1 apply only when it is created here.
 */
#include <fcntl.h>
#include <semaphore.h>

sem_t* hostSemaphore(const char* name) { return ::sem_open(name, O_CREAT, 0600, 1); }
