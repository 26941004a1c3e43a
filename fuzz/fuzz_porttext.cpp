// The port-text parser and the rules by which a port text changes the line settings.
//
// Properties:
// - a text without ":" changes nothing; otherwise the device name is the text before the
//   first ":", and a text that does not parse changes no line setting;
// - a line setting that changes takes a value the serial component accepts (a listed
//   baud rate, 5 to 8 data bits, never space parity);
// - applying the same text twice gives what applying it once gave;
// - what a text parses to, written back in its own form, parses to the same settings;
// - every comma-form text in the agent's syntax (any listed or abbreviated rate, parity
//   letter in either case, 5 to 8 data bits, 1, 1.5 or 2 stop bits, optional handshake,
//   blanks around the commas) parses to exactly what it says.

#include "fuzzinput.h"
#include "link/porttext.h"

#include <QStringList>
#include <array>

namespace {

const char* parityLetter(PortParity p)
{
    switch (p) {
    case PortParity::None:
        return "N";
    case PortParity::Odd:
        return "O";
    case PortParity::Even:
        return "E";
    case PortParity::Mark:
        return "M";
    case PortParity::Space:
        return "S";
    }
    return "?";
}

const char* stopText(PortStopBits s)
{
    switch (s) {
    case PortStopBits::One:
        return "1";
    case PortStopBits::OneAndHalf:
        return "1.5";
    case PortStopBits::Two:
        return "2";
    }
    return "?";
}

// The settings written back: the comma form when all four fields are there, the
// key-word form otherwise; empty when there is nothing to write.
QString format(const PortControl& c)
{
    if (c.baudRate && c.parity && c.dataBits && c.stopBits) {
        QString text = QStringLiteral("COM1:%1,%2,%3,%4")
                           .arg(*c.baudRate)
                           .arg(QLatin1String(parityLetter(*c.parity)))
                           .arg(*c.dataBits)
                           .arg(QLatin1String(stopText(*c.stopBits)));
        if (c.handshake)
            text += *c.handshake == PortHandshake::Software ? QStringLiteral(",X")
                                                            : QStringLiteral(",P");
        return text;
    }
    if (c.handshake)
        return {}; // only the comma form carries a handshake
    QStringList words;
    if (c.baudRate)
        words << QStringLiteral("baud=%1").arg(*c.baudRate);
    if (c.parity)
        words << QStringLiteral("parity=%1").arg(QLatin1String(parityLetter(*c.parity)));
    if (c.dataBits)
        words << QStringLiteral("data=%1").arg(*c.dataBits);
    if (c.stopBits)
        words << QStringLiteral("stop=%1").arg(QLatin1String(stopText(*c.stopBits)));
    return words.isEmpty() ? QString() : QStringLiteral("COM1:") + words.join(u' ');
}

PortLineSettings settingsFrom(fuzz::Input& in)
{
    static const int Rates[] = {110, 300, 9600, 19200, 115200, 256000};
    PortLineSettings s;
    s.deviceName = QString::fromLatin1(in.piece(6));
    s.baudRate = Rates[in.below(6)];
    s.parity = PortParity(in.below(4)); // none, odd, even, mark: what Set can leave there
    s.dataBits = 5 + in.below(4);
    s.stopBits = PortStopBits(in.below(3));
    return s;
}

// A comma-form text of the agent's syntax, built from the input, and what it says.
std::pair<QString, PortControl> commaText(fuzz::Input& in)
{
    // The mode command's two-digit abbreviations and what they stand for, then rates
    // written in full.
    static const std::pair<int, int> Rates[] = {
        {11, 110},        {30, 300},        {60, 600},       {12, 1200},     {24, 2400},
        {48, 4800},       {96, 9600},       {19, 19200},     {110, 110},     {300, 300},
        {600, 600},       {1200, 1200},     {2400, 2400},    {4800, 4800},   {9600, 9600},
        {14400, 14400},   {19200, 19200},   {38400, 38400},  {56000, 56000}, {57600, 57600},
        {115200, 115200}, {128000, 128000}, {256000, 256000}};
    static const char ParityLetters[] = "NOEMSnoems";
    PortControl c;
    const auto [written, means] = Rates[in.below(int(std::size(Rates)))];
    c.baudRate = means;
    const int parity = in.below(10);
    c.parity = PortParity(parity % 5);
    c.dataBits = 5 + in.below(4);
    c.stopBits = PortStopBits(in.below(3));
    const int device = in.below(10);
    std::array<QString, 10> blanks; // around the colon and each comma, and at the end
    for (QString& b : blanks)
        b = QString(in.below(3), u' ');
    QString text = QStringLiteral("COM%1:").arg(device) + blanks[0] + QString::number(written) +
                   blanks[1] + u',' + blanks[2] + QLatin1Char(ParityLetters[parity]) + blanks[3] +
                   u',' + blanks[4] + QString::number(*c.dataBits) + blanks[5] + u',' + blanks[6] +
                   QLatin1String(stopText(*c.stopBits));
    const int handshake = in.below(5);
    const bool upper = in.below(2);
    if (handshake == 1 || handshake == 2) {
        c.handshake = handshake == 1 ? PortHandshake::Software : PortHandshake::Hardware;
        const char letter = handshake == 1 ? 'X' : 'P';
        text += blanks[7] + u',' + blanks[8] + QLatin1Char(upper ? letter : char(letter + 32));
    }
    return {text + blanks[9], c};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const PortLineSettings current = settingsFrom(in);
    const auto [built, says] = commaText(in);
    const bool utf8 = in.byte() & 1;
    const QByteArray raw = in.rest();
    const QString text = utf8 ? QString::fromUtf8(raw) : QString::fromLatin1(raw);

    FUZZ_CHECK(parsePortControl(built) == says);

    const PortLineSettings applied = applyPortText(current, text);
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) {
        FUZZ_CHECK(applied == current);
    } else {
        FUZZ_CHECK(applied.deviceName == text.first(colon));
        const std::optional<PortControl> parsed = parsePortControl(text);
        PortLineSettings lineOnly = applied;
        lineOnly.deviceName = current.deviceName;
        if (!parsed)
            FUZZ_CHECK(lineOnly == current);
    }
    FUZZ_CHECK(applied.baudRate == current.baudRate || isListedBaudRate(applied.baudRate));
    FUZZ_CHECK(applied.dataBits >= 5 && applied.dataBits <= 8);
    FUZZ_CHECK(applied.parity != PortParity::Space);
    FUZZ_CHECK(applyPortText(applied, text) == applied);

    if (const std::optional<PortControl> parsed = parsePortControl(text)) {
        const QString again = format(*parsed);
        if (!again.isEmpty())
            FUZZ_CHECK(parsePortControl(again) == parsed);
    }
    return 0;
}
