/*
 * Sets and reads a tty's line speed through the kernel's termios2 ioctls; elsewhere both calls
 * report ENOTSUP.
 */
#include "link/linuxlinespeed.h"

#include <cerrno>

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

int setLinuxLineSpeed(int fd, int baud)
{
    if (baud <= 0)
        return EINVAL;
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // Both baud fields, the input one shifted by IBSHIFT, become BOTHER, so the kernel takes
    // c_ispeed and c_ospeed as plain numbers.
    t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = speed_t(baud);
    t.c_ospeed = speed_t(baud);
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

int linuxLineSpeed(int fd)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    return int(t.c_ospeed);
}

#else

int setLinuxLineSpeed(int, int)
{
    return ENOTSUP;
}

int linuxLineSpeed(int)
{
    errno = ENOTSUP;
    return -1;
}

#endif
