/*
 * Converts between Windows-1250 bytes and text through Qt's codecs; when that codec is
 * unavailable, Latin-1 is used in both directions instead.
 */
#include "core/windows1250.h"

#include <QStringDecoder>
#include <QStringEncoder>

QString fromWindows1250(QByteArrayView bytes)
{
    QStringDecoder decoder("windows-1250");
    if (!decoder.isValid())
        return QString::fromLatin1(bytes); // a Qt without ICU: keep the bytes visible
    return decoder.decode(bytes);
}

QByteArray toWindows1250(const QString& text)
{
    QStringEncoder encoder("windows-1250");
    if (!encoder.isValid())
        return text.toLatin1();
    return encoder.encode(text);
}
