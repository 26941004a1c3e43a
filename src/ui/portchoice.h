#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the serial port dialog offers for a port text ("COM2:9600,N,8,1") and the port
// text that a choice gives back. Pure: the devices present on the machine are handed in.
//
// A COM text (its device name begins with "COM" and reaches the fourth character) is
// worked on through its fourth character only, as the file has always been edited: the
// choice index is that character minus "1" as an unsigned byte, so "1" to "4" select
// "COM 1" to "COM 4" and anything else selects nothing; the choice is written back as
// "1" plus the index, so no entry chosen writes "0" (COM5 becomes COM0) and only that
// one character changes (COM12 with "COM 3" becomes COM32).
//
// Any other device name (a path such as /dev/ttyUSB0 or ./p2) would be corrupted by
// that rule, so for it a choice of "COM n" replaces the whole device name and keeps the
// line settings after the colon, and the device in force starts selected.
//
// Whatever the text, the list offers after the four COM entries the devices present and
// then the device in force, when no entry already names it: the user can always go back
// to an adapter after trying "COM 1", and to a COM5 after trying a path. Choosing one of
// these entries replaces the whole device name and keeps the line settings.
class PortChoice
{
public:
    static constexpr int ComEntries = 4;

    // Empty for a text shorter than four characters: it has no fourth character, and
    // the dialog is not opened for it.
    static std::optional<PortChoice> forPortText(const QString& portText,
                                                 const QStringList& presentDevices);
    // The status-line text for a refused port text.
    static QString refusalText() { return QStringLiteral("Neplatný text portu"); }

    QStringList entries() const { return m_entries; }
    // The entry selected when the dialog opens; -1 for none.
    int initialIndex() const { return m_initial; }
    // The port text for the entry chosen on OK (-1: none chosen).
    QString portTextFor(int index) const;

private:
    QString m_text;
    QStringList m_entries;
    int m_initial = -1;
    bool m_comText = true;
};
