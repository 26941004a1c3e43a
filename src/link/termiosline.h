#pragma once

// The line format as termios flags (Unix): pure functions on a termios structure, so that
// the mapping is read and tested without a device. UnixSerialDevice applies the result.

#include "link/porttext.h"

#include <QtGlobal>
#include <span>

#ifndef Q_OS_WIN

#include <termios.h>

// A rate and the B constant the C library names it by.
struct StandardSpeed
{
    int baud;
    speed_t code;
};

// Every rate the C library has a B constant for, slowest first; other rates are set
// through the kernel's own call (setLinuxLineSpeed) on Linux.
std::span<const StandardSpeed> standardSpeeds();

// The B constant of a rate in StandardSpeeds; 0 for any other rate.
speed_t standardSpeed(int baud);

// Raw mode without flow control: bytes pass unchanged both ways, read() returns what is
// there (VMIN and VTIME 0), the receiver on and the modem lines ignored.
void putRaw(termios& t);
// Puts a standard rate into t for both directions; false when the rate needs the
// kernel's own call once the settings are applied (any rate outside StandardSpeeds on
// Linux), or when the C library refuses it.
bool putSpeed(termios& t, int baud);
// 5 to 8 data bits; any other number is taken as 8.
void putDataBits(termios& t, int bits);
// Characters with a parity error are dropped (IGNPAR); mark and space need CMSPAR and
// leave the parity off where it does not exist.
void putParity(termios& t, PortParity parity);
// One stop bit, or two for both 1.5 and 2.
void putStopBits(termios& t, PortStopBits stop);

#endif
