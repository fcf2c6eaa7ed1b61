/* What simavr takes from a POSIX C library and MinGW-w64 lacks or leaves undeclared. */
#ifndef SIMAVR_MINGW_COMPAT_H
#define SIMAVR_MINGW_COMPAT_H
#include <sys/time.h>
char* strsep(char** string, const char* delimiters);
#endif
