#pragma once

// The output speed of an open terminal in baud, as the kernel holds it (termios2), so
// that rates without a B constant can be read back too; -1 on failure. In a file of its
// own: the kernel's termios2 header cannot be included beside <termios.h>.
int ttyOutputSpeed(int fd);
