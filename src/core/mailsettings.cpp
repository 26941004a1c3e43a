#include "core/mailsettings.h"

#include "core/inifile.h"
#include "core/windows1250.h"

#include <QDir>
#include <cstdio>

namespace {

// A field of the library holds a zero-terminated text of limited size: the value ends at
// its first zero byte and is cut to the capacity.
QByteArray fieldText(const QByteArray& value, qsizetype capacity)
{
    const qsizetype zero = value.indexOf('\0');
    return value.left(std::min(zero < 0 ? value.size() : zero, capacity));
}

// Stored password: bytes an INI line cannot carry (a zero ends the C text; CR and LF end
// the line) are written as Escape followed by the byte xor EscapeFlip, and Escape itself
// likewise. Escape is the scrambled form of a control character, which a typed password
// never holds, so a value stored plainly scrambled never contains it.
constexpr char PasswordEscape = 0x10;
constexpr char PasswordEscapeFlip = 0x40;

bool needsEscape(char b)
{
    return b == '\0' || b == '\n' || b == '\r' || b == PasswordEscape;
}

bool isBlank(char b)
{
    return b == ' ' || b == '\t';
}

// The INI reader trims blanks and tabs at both ends of a value and removes one pair of
// equal outer quotes; a value that either would change is written inside quotes.
bool needsQuotes(const QByteArray& value)
{
    if (value.isEmpty())
        return false;
    const char first = value.front();
    const char last = value.back();
    if (isBlank(first) || isBlank(last))
        return true;
    return value.size() >= 2 && first == last && (first == '"' || first == '\'');
}

} // namespace

QByteArray MailSettings::defaultWorkDirectory()
{
    QString path = QDir::toNativeSeparators(QDir::tempPath());
    if (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    return toWindows1250(path);
}

MailSettings MailSettings::normalised() const
{
    MailSettings s = *this;
    s.CestaKeKonfiguraciMail602 = fieldText(CestaKeKonfiguraciMail602, PathCapacity);
    s.Uzivatel = fieldText(Uzivatel, UserCapacity);
    s.Heslo = fieldText(Heslo, PasswordCapacity);
    s.CestaKPracovnimuAdresari = fieldText(CestaKPracovnimuAdresari, PathCapacity);
    return s;
}

TrapSettings TrapSettings::normalised() const
{
    TrapSettings s = *this;
    s.AdresaPrijemce = fieldText(AdresaPrijemce, TextCapacity);
    s.Subject = fieldText(Subject, TextCapacity);
    s.ZpravaComOn = fieldText(ZpravaComOn, TextCapacity);
    s.ZpravaComOff = fieldText(ZpravaComOff, ComOffCapacity);
    return s;
}

MailSettings readMailSettings(const IniFile& ini)
{
    MailSettings s;
    s.CestaKeKonfiguraciMail602 = ini.readString("M602", "CestaKeKonfiguraciMail602", {});
    s.Uzivatel = ini.readString("M602", "Uzivatel", {});
    s.Heslo = Password::FromStored(ini.readString("M602", "Heslo", {}));
    s.CestaKPracovnimuAdresari =
        ini.readString("M602", "CestaKPracovnimuAdresari", s.CestaKPracovnimuAdresari);
    s.Debug = ParseDebugLevel(ini.readString("M602", "Debug", "0"));
    return s.normalised();
}

TrapSettings readTrapSettings(const IniFile& ini)
{
    TrapSettings s;
    s.AdresaPrijemce = ini.readString("Trapy", "AdresaPrijemce", {});
    const QByteArray type = ini.readString("Trapy", "TypAdresyPrijemce", {});
    s.TypAdresyPrijemce = type.isEmpty() ? 0 : uint8_t(type.front());
    s.Subject = ini.readString("Trapy", "Subject", {});
    s.ZpravaComOn = ini.readString("Trapy", "ZpravaComOn", {});
    s.ZpravaComOff = ini.readString("Trapy", "ZpravaComOff", {});
    return s.normalised();
}

void writeMailSettings(IniFile& ini, const MailSettings& settings)
{
    ini.writeString("M602", "CestaKeKonfiguraciMail602", settings.CestaKeKonfiguraciMail602);
    ini.writeString("M602", "CestaKPracovnimuAdresari", settings.CestaKPracovnimuAdresari);
    ini.writeString("M602", "Uzivatel", settings.Uzivatel);
    ini.writeString("M602", "Heslo", Password::Stored(settings.Heslo));
}

void writeTrapSettings(IniFile& ini, const TrapSettings& settings)
{
    ini.writeString("Trapy", "AdresaPrijemce", settings.AdresaPrijemce);
    // The one character of the code; no code is written as the empty text, not left out.
    const char type = char(settings.TypAdresyPrijemce);
    ini.writeString("Trapy", "TypAdresyPrijemce", QByteArrayView(&type, type == 0 ? 0 : 1));
    ini.writeString("Trapy", "Subject", settings.Subject);
    ini.writeString("Trapy", "ZpravaComOn", settings.ZpravaComOn);
    ini.writeString("Trapy", "ZpravaComOff", settings.ZpravaComOff);
}

QByteArray Password::Scramble(QByteArrayView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = char(uint8_t(text[i]) ^ Mask);
    return out;
}

QByteArray Password::Stored(QByteArrayView plain)
{
    const qsizetype zero = plain.indexOf('\0');
    const QByteArray scrambled = Scramble(zero < 0 ? plain : plain.first(zero));
    QByteArray stored;
    stored.reserve(scrambled.size() + 2);
    for (const char b : scrambled) {
        if (needsEscape(b)) {
            stored.append(PasswordEscape);
            stored.append(char(b ^ PasswordEscapeFlip));
        } else {
            stored.append(b);
        }
    }
    if (needsQuotes(stored))
        return '"' + stored + '"';
    return stored;
}

QByteArray Password::FromStored(QByteArrayView stored)
{
    QByteArray scrambled;
    scrambled.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == PasswordEscape && i + 1 < stored.size())
            scrambled.append(char(stored[++i] ^ PasswordEscapeFlip));
        else
            scrambled.append(stored[i]);
    }
    QByteArray plain = Scramble(scrambled);
    // A stored byte equal to the mask unscrambles to zero, which ends the text.
    const qsizetype zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    return plain;
}

uint32_t ParseDebugLevel(QByteArrayView text)
{
    const QByteArray copy = text.toByteArray(); // zero-terminated for sscanf
    unsigned long value = 0;
    if (std::sscanf(copy.constData(), "%lx", &value) != 1)
        return 0;
    return uint32_t(value);
}
