/*
 * Works out why a serial device stopped working and turns that into a Czech reason text.
 * probeDeviceLoss polls the descriptor once without waiting to look for a hang-up, then asks for
 * the terminal settings to get a system error code. deviceLossReason joins the two into one
 * phrase, with systemErrorText naming the common codes.
 */
#include "link/devicelossreason.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>

QString systemErrorText(int code)
{
    switch (code) {
    case EIO:
        return QStringLiteral("chyba vstupu/výstupu");
    case ENXIO:
        return QStringLiteral("zařízení neexistuje");
    case ENODEV:
        return QStringLiteral("zařízení není k dispozici");
    case ENOENT:
        return QStringLiteral("zařízení nenalezeno");
    case EISDIR:
        return QStringLiteral("cesta je složka, ne zařízení");
    case EBADF:
        return QStringLiteral("neplatný popisovač zařízení");
    case EACCES:
    case EPERM:
        return QStringLiteral("přístup odepřen");
    case EBUSY:
        return QStringLiteral("zařízení je obsazeno");
    case ENOTTY:
        return QStringLiteral("zařízení není sériový port");
    case EAGAIN:
        return QStringLiteral("prostředek dočasně nedostupný");
    case EPIPE:
        return QStringLiteral("spojení přerušeno");
    default:
        return QStringLiteral("systémová chyba");
    }
}

QString deviceLossReason(const DeviceLossCause& cause)
{
    QString text =
        cause.hungUp ? QStringLiteral("linka zavěšena") : QStringLiteral("zařízení nepracuje");
    // A code of 0 adds nothing; any other code appends its number and its text in parentheses.
    if (cause.code > 0)
        text += QStringLiteral(" (chyba %1: %2)").arg(cause.code).arg(systemErrorText(cause.code));
    return text;
}

DeviceLossCause probeDeviceLoss(int fd, int fallbackCode)
{
    DeviceLossCause cause;
    if (fd < 0) {
        cause.code = EBADF;
        return cause;
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 only looks at the current state. POLLNVAL means the descriptor is no longer
    // open and is reported as EBADF, without reading the settings.
    if (::poll(&p, 1, 0) == 1) {
        if (p.revents & POLLNVAL) {
            cause.code = EBADF;
            return cause;
        }
        cause.hungUp = (p.revents & POLLHUP) != 0;
    }
    termios settings{};
    // A failing tcgetattr supplies the real error. Otherwise fallbackCode is used only when no
    // hang-up was seen, so a hang-up whose settings still read carries no code.
    if (::tcgetattr(fd, &settings) != 0)
        cause.code = errno;
    else if (!cause.hungUp)
        cause.code = fallbackCode;
    return cause;
}
