// A versioned name binds the C library's function as the plain name does.
extern "C" char* versionedGetenv(const char* name);
__asm__(".symver versionedGetenv, getenv@GLIBC_2.2.5");

char* hostVersionedHome() { return versionedGetenv("HOME"); }
