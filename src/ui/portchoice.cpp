/*
 * Builds the serial port dialog's entries and initial selection from a port text, and maps the
 * index chosen on OK back to a port text. forPortText stores the text and whether it is a COM
 * text, and portTextFor relies on both: it either rewrites only the fourth character or joins the
 * chosen device name with the stored text's line settings.
 */
#include "ui/portchoice.h"

#include "core/windows1250.h"

#include <cstdint>

namespace {
constexpr int FourthCharacter = 3;

// Everything before the first colon; the whole text when there is none.
QString deviceName(const QString& portText)
{
    const qsizetype colon = portText.indexOf(u':');
    return colon < 0 ? portText : portText.left(colon);
}

// The line settings: everything from the first colon on (nothing without a colon).
QString lineSettings(const QString& portText)
{
    const qsizetype colon = portText.indexOf(u':');
    return colon < 0 ? QString() : portText.mid(colon);
}

// Index 0 gives "COM 1", with the space that the device names lack.
QString comEntry(int index)
{
    return QStringLiteral("COM %1").arg(index + 1);
}

// "COM1" to "COM4", as the entries "COM 1" to "COM 4" stand for them.
bool namesComEntry(const QString& device)
{
    return device.size() == FourthCharacter + 1 &&
           device.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive) &&
           device.at(FourthCharacter) >= u'1' && device.at(FourthCharacter) <= u'4';
}

// The fourth character as the byte the file holds, minus "1", wrapping as a byte does.
uint8_t choiceIndexOf(const QString& portText)
{
    const QByteArray byte = toWindows1250(portText.mid(FourthCharacter, 1));
    // For "COM2" the byte '2' minus '1' gives 1; for "COMA" 'A' minus '1' gives 16, not below
    // four, so nothing is selected; an empty conversion counts as byte 0 and wraps to 207.
    return uint8_t(uint8_t(byte.isEmpty() ? 0 : byte.front()) - uint8_t('1'));
}
} // namespace

std::optional<PortChoice> PortChoice::forPortText(const QString& portText,
                                                  const QStringList& presentDevices)
{
    // A text of exactly three characters, such as "COM", is refused too.
    if (portText.size() <= FourthCharacter)
        return std::nullopt;
    PortChoice choice;
    choice.m_text = portText;
    for (int i = 0; i < ComEntries; ++i)
        choice.m_entries << comEntry(i);

    const QString device = deviceName(portText);
    // Only the device name is checked, so "COM:9600" (a three-character name) is not a COM text.
    choice.m_comText = device.size() > FourthCharacter &&
                       device.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive);

    for (const QString& present : presentDevices)
        if (!choice.m_entries.contains(present))
            choice.m_entries << present;
    // COM1 to COM4 already have their COM entries, and any other device in force is added only if
    // no entry names it.
    if (!namesComEntry(device) && !choice.m_entries.contains(device))
        choice.m_entries << device;

    if (choice.m_comText) {
        const uint8_t index = choiceIndexOf(portText);
        choice.m_initial = index < ComEntries ? index : -1;
    } else {
        // The device in force, found among the present devices or where it was appended.
        choice.m_initial = int(choice.m_entries.indexOf(device));
    }
    return choice;
}

QString PortChoice::portTextFor(int index) const
{
    if (m_comText && index < ComEntries) {
        // -1 is stored as the byte 255, and "1" plus 255 wraps to "0".
        const auto digit = char(uint8_t('1') + uint8_t(index));
        QString text = m_text;
        text[FourthCharacter] = QChar::fromLatin1(digit);
        return text;
    }
    // An index outside the list leaves the port text as it was.
    if (index < 0 || index >= m_entries.size())
        return m_text;
    // Index 2 with ":9600,N,8,1" after the colon gives "COM3:9600,N,8,1"; a device entry keeps its
    // own name.
    const QString device =
        index < ComEntries ? QStringLiteral("COM%1").arg(index + 1) : m_entries.at(index);
    return device + lineSettings(m_text);
}
