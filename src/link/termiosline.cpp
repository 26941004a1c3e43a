#include "link/termiosline.h"

#ifndef Q_OS_WIN

namespace {

const StandardSpeed Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

} // namespace

std::span<const StandardSpeed> standardSpeeds()
{
    return Speeds;
}

speed_t standardSpeed(int baud)
{
    for (const StandardSpeed& s : Speeds)
        if (s.baud == baud)
            return s.code;
    return 0;
}

void putRaw(termios& t)
{
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
#ifdef CRTSCTS
    t.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

bool putSpeed(termios& t, int baud)
{
    const speed_t code = standardSpeed(baud);
    if (code != 0)
        return ::cfsetspeed(&t, code) == 0;
#ifdef __linux__
    return false;
#else
    // The BSDs take the rate itself.
    return ::cfsetspeed(&t, speed_t(baud)) == 0;
#endif
}

void putDataBits(termios& t, int bits)
{
    t.c_cflag &= ~tcflag_t(CSIZE);
    switch (bits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
}

void putParity(termios& t, PortParity parity)
{
    // Characters with a parity error are dropped by the driver (IGNPAR); the frame's
    // CRC is what tells a damaged frame anyway.
    t.c_iflag &= ~tcflag_t(PARMRK | INPCK);
    t.c_iflag |= IGNPAR;
    t.c_cflag &= ~tcflag_t(PARENB | PARODD);
#ifdef CMSPAR
    t.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    switch (parity) {
    case PortParity::None:
        break;
    case PortParity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case PortParity::Even:
        t.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    // Mark and space: the parity bit is fixed, PARODD chooses which (CMSPAR, "stick
    // parity").
    case PortParity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case PortParity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
#else
    case PortParity::Mark:
    case PortParity::Space:
        break;
#endif
    }
}

void putStopBits(termios& t, PortStopBits stop)
{
    // POSIX has one or two stop bits. 1.5 is sent as two: the far end never gets less
    // stop time than it expects (a UART sends 1.5 for two with five data bits).
    if (stop == PortStopBits::One)
        t.c_cflag &= ~tcflag_t(CSTOPB);
    else
        t.c_cflag |= CSTOPB;
}

#endif
