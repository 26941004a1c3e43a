#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

class IniFile;

// Section [M602]: what the mail library is initialised with at start-up. Texts are
// Windows-1250 bytes; the member initialisers are the one place with the defaults.
struct MailSettings
{
    // Capacities of the library's fields, in bytes; longer values are cut to them.
    static constexpr qsizetype PathCapacity = 100;    // both paths
    static constexpr qsizetype UserCapacity = 100;    // Uzivatel
    static constexpr qsizetype PasswordCapacity = 20; // Heslo

    QByteArray CestaKeKonfiguraciMail602;
    QByteArray Uzivatel;
    QByteArray Heslo; // plain in memory, scrambled in the file
    // The system's temporary directory without a trailing separator.
    QByteArray CestaKPracovnimuAdresari = defaultWorkDirectory();
    uint32_t Debug = 0; // hexadecimal text in the file; never written

    // Every text ended at its first zero byte and cut to its capacity.
    MailSettings normalised() const;
    bool operator==(const MailSettings&) const = default;

    static QByteArray defaultWorkDirectory();
};

// Section [Trapy]: recipient, subject and texts of the agent's own two status messages.
struct TrapSettings
{
    static constexpr qsizetype TextCapacity = 99;    // AdresaPrijemce, Subject, ZpravaComOn
    static constexpr qsizetype ComOffCapacity = 199; // ZpravaComOff

    QByteArray AdresaPrijemce;
    uint8_t TypAdresyPrijemce = 0; // AddressType code, 0 for none
    QByteArray Subject;
    QByteArray ZpravaComOn;  // sent when the exchange answers again; empty: none
    QByteArray ZpravaComOff; // sent when the exchange stops answering; empty: none

    TrapSettings normalised() const;
    bool operator==(const TrapSettings&) const = default;
};

// Reads M602/CestaKeKonfiguraciMail602, Uzivatel, Heslo, CestaKPracovnimuAdresari, Debug.
MailSettings readMailSettings(const IniFile& ini);
// Reads Trapy/AdresaPrijemce, TypAdresyPrijemce (its first character), Subject,
// ZpravaComOn, ZpravaComOff.
TrapSettings readTrapSettings(const IniFile& ini);

// Write M602/CestaKeKonfiguraciMail602, CestaKPracovnimuAdresari, Uzivatel, Heslo
// (scrambled), and Trapy/AdresaPrijemce, TypAdresyPrijemce, Subject, ZpravaComOn,
// ZpravaComOff, in these orders. Each write is its own: the first that fails throws
// IniError and the later keys are not written.
void writeMailSettings(IniFile& ini, const MailSettings& settings);
void writeTrapSettings(IniFile& ini, const TrapSettings& settings);

namespace Password {
// The one-byte mask of Scramble. Below 0x20, so that no byte of typed text scrambles to
// a control character.
constexpr uint8_t Mask = 0x1F;

// Exclusive-or of every byte with Mask; applying it twice gives the text back.
QByteArray Scramble(QByteArrayView text);
// The form in which a password is kept in the INI file, and back. The stored form is the
// scrambled password, with the few bytes that an INI line cannot carry escaped and the
// whole value quoted when its ends would be trimmed; a value stored plainly scrambled
// reads back as before.
QByteArray Stored(QByteArrayView plain);
QByteArray FromStored(QByteArrayView stored);
} // namespace Password

// The "%lx" rule of M602/Debug: optional blanks and sign, an optional 0x, hexadecimal
// digits up to the first other character. 0 when there is no number.
uint32_t ParseDebugLevel(QByteArrayView text);
