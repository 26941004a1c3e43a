#pragma once

#include <QString>

// Why an open serial device was lost, as the system tells it at the moment the loss is
// noticed: whether the line was hung up (the device went away under the open port: an
// adapter unplugged, the far end of a pseudo-terminal closed) and the system's error
// number for the device then (0 when it gave none).
struct DeviceLossCause
{
    bool hungUp = false;
    int code = 0;
};

// A system error number of a serial device in the agent's language ("zařízení je
// obsazeno"); "systémová chyba" for a number no device is expected to give.
QString systemErrorText(int code);

// The cause in Czech for the device-loss log line, e.g.
// "linka zavěšena (chyba 5: chyba vstupu/výstupu)".
QString deviceLossReason(const DeviceLossCause& cause);

// Asks the system about the open device fd: a poll tells a hang-up, a query of the line
// settings gives the error number a dead device answers with. fallbackCode is taken when
// the device still answers (the error that was reported then stands).
DeviceLossCause probeDeviceLoss(int fd, int fallbackCode);
