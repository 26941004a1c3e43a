#pragma once

// Line speeds that have no B constant, through Linux's termios2 (BOTHER). Kept in a file
// of its own: the kernel's termios2 header and the C library's <termios.h> cannot be
// included together.

// Sets input and output speed of the open tty fd to baud, keeping every other setting;
// 0 on success, otherwise the system's error number (ENOTSUP where termios2 does not
// exist).
int setLinuxLineSpeed(int fd, int baud);
// The output speed of the open tty fd in baud; -1 with errno set on failure.
int linuxLineSpeed(int fd);
