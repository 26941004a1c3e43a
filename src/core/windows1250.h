#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The configuration file, the mail library and the exchange keep every text as
// Windows-1250 bytes; these two turn them into display text and back.
QString fromWindows1250(QByteArrayView bytes);
QByteArray toWindows1250(const QString& text);
