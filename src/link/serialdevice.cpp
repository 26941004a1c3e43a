#include "link/serialdevice.h"

#include "link/qtserialdevice.h"
#include "link/unixserialdevice.h"

SerialBackend defaultSerialBackend()
{
#ifdef Q_OS_WIN
    return SerialBackend::Qt;
#else
    // The Qt backend stays selectable on Unix, so that the Windows path is built and
    // tested here too.
    static const SerialBackend chosen =
        qgetenv("SARVIK_SERIAL_BACKEND") == "qt" ? SerialBackend::Qt : SerialBackend::Native;
    return chosen;
#endif
}

std::unique_ptr<SerialDevice> makeSerialDevice(SerialBackend backend,
                                               SerialDeviceListener& listener)
{
#ifndef Q_OS_WIN
    if (backend == SerialBackend::Native)
        return std::make_unique<UnixSerialDevice>(listener);
#else
    Q_UNUSED(backend);
#endif
    return std::make_unique<QtSerialDevice>(listener);
}
