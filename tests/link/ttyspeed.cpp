/*
 * Reads a terminal's output speed through the TCGETS2 ioctl, giving -1 on failure.
 */
#include "ttyspeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

int ttyOutputSpeed(int fd)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    return int(t.c_ospeed);
}
