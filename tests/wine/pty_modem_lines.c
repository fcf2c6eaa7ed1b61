/* Preloaded into Wine's process: a pseudo-terminal has no modem lines, so Wine's calls for
 * DTR, RTS and the break fail on it and a program refuses the port. On pseudo-terminal
 * slaves this answers those calls itself, keeps the lines' levels, and writes every change
 * with its CLOCK_MONOTONIC time to the file named by TM_MODEM_LINE_LOG, for a checker on the
 * far side. Without that variable every call passes on unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Linux's pseudo-terminal slaves: majors 136 to 143. */
static int IsPtySlave(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return 0;
    return major(status.st_rdev) >= 136 && major(status.st_rdev) <= 143;
}

enum { kDevices = 8 };
static struct {
    dev_t device;
    int modem; /* TIOCM_* bits */
    int brk;
} devices[kDevices];
static int deviceCount;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int logFd = -1;

static void Record(const char* line, int on) {
    if (logFd < 0) {
        logFd = open(getenv("TM_MODEM_LINE_LOG"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[64];
    const int length = snprintf(text, sizeof text, "%lld.%09ld %s %d\n", (long long)now.tv_sec,
                                now.tv_nsec, line, on);
    if (write(logFd, text, (size_t)length) != length) return;
}

/* A device's levels, every line low at its first call. */
static int* Levels(int fd, int** brk) {
    struct stat status;
    fstat(fd, &status);
    for (int i = 0; i < deviceCount; ++i) {
        if (devices[i].device == status.st_rdev) {
            *brk = &devices[i].brk;
            return &devices[i].modem;
        }
    }
    const int slot = deviceCount < kDevices ? deviceCount++ : kDevices - 1;
    devices[slot].device = status.st_rdev;
    devices[slot].modem = 0;
    devices[slot].brk = 0;
    *brk = &devices[slot].brk;
    return &devices[slot].modem;
}

static void SetModem(int* modem, int wanted) {
    static const struct {
        int bit;
        const char* name;
    } lines[] = {{TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}};
    wanted &= TIOCM_DTR | TIOCM_RTS;
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
        if ((*modem ^ wanted) & lines[i].bit) Record(lines[i].name, (wanted & lines[i].bit) != 0);
    }
    *modem = wanted;
}

static void SetBreak(int* brk, int on) {
    if (*brk != on) Record("BREAK", on);
    *brk = on;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...);
    if (next == NULL) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    const int ours = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
                     request == TIOCMBIC || request == TIOCSBRK || request == TIOCCBRK ||
                     request == TCSBRK;
    if (!ours || getenv("TM_MODEM_LINE_LOG") == NULL || !IsPtySlave(fd))
        return next(fd, request, argument);

    pthread_mutex_lock(&lock);
    int* brk;
    int* modem = Levels(fd, &brk);
    const int* bits = argument;
    switch (request) {
        case TIOCMGET:
            /* No input line is on: nothing drives CTS, DSR or DCD here. */
            *(int*)argument = *modem;
            break;
        case TIOCMSET:
            SetModem(modem, *bits);
            break;
        case TIOCMBIS:
            SetModem(modem, *modem | *bits);
            break;
        case TIOCMBIC:
            SetModem(modem, *modem & ~*bits);
            break;
        case TIOCSBRK:
            SetBreak(brk, 1);
            break;
        case TIOCCBRK:
            SetBreak(brk, 0);
            break;
        case TCSBRK:
            /* tcsendbreak: a timed break, argument 0; tcdrain passes 1 and is no break. */
            if ((long)argument == 0) {
                SetBreak(brk, 1);
                SetBreak(brk, 0);
            } else {
                pthread_mutex_unlock(&lock);
                return next(fd, request, argument);
            }
            break;
    }
    pthread_mutex_unlock(&lock);
    return 0;
}
