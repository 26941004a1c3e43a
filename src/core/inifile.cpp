/*
 * Reads and writes the configuration file by loading the whole file on every call and handing the
 * bytes to IniText, which finds or sets the value. Integer and boolean reads go through the string
 * read and toInteger, and boolean writes store "1" or "0". A write replaces the file through
 * QSaveFile only after every byte was written. pathBesideProgram chooses which file name to use.
 */
#include "core/inifile.h"

#include "core/initext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The whole file as it is now; a missing or unreadable file reads as empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

bool IniFile::exists() const
{
    return QFileInfo(m_path).isFile();
}

QString IniFile::readProblem() const
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return QStringLiteral("soubor neexistuje");
    if (!info.isFile())
        return QStringLiteral("není to obyčejný soubor");
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("soubor nelze číst (%1)").arg(file.errorString());
    return {};
}

QByteArray IniFile::readString(QByteArrayView section, QByteArrayView key,
                               const QByteArray& defaultValue) const
{
    // Each read parses the file afresh; a missing section or key gives the default.
    return IniText(readAll(m_path)).value(section, key).value_or(defaultValue);
}

int IniFile::readInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const
{
    // An empty default is passed so that a missing key yields empty text, which toInteger rejects,
    // giving defaultValue; a present but non-numeric value gives it too.
    return toInteger(readString(section, key, QByteArray())).value_or(defaultValue);
}

bool IniFile::readBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const
{
    // A value of "2" reads as true, "0" as false, and "abc" gives the default.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    const auto fail = [this] {
        throw IniError(QStringLiteral("Unable to write to %1").arg(m_path).toStdString());
    };

    QByteArray bytes;
    const QFileInfo info(m_path);
    const bool existed = info.exists();
    if (existed) {
        QFile current(m_path);
        if (!info.isFile() || !current.open(QIODevice::ReadOnly))
            fail();
        bytes = current.readAll();
    }

    IniText text(std::move(bytes));
    // Only an existing file is left alone when nothing changed; a missing file is still created
    // with the new section.
    if (!text.setValue(section, key, value) && existed)
        return; // the same value: the file stays untouched

    // A new file beside the old one, renamed over it when complete, so that a failed
    // write leaves the file as it was. Only where the folder refuses new files is the
    // file written directly.
    // Unbuffered, so that a short write (disk full, size limit) shows in write()'s
    // count: a buffered QSaveFile would commit the cut file.
    QSaveFile out(m_path);
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail();
    if (out.write(text.bytes()) != text.bytes().size() || out.error() != QFileDevice::NoError) {
        // The temporary file is discarded, so commit is never reached and the old file stays.
        out.cancelWriting();
        fail();
    }
    if (!out.commit())
        fail();
}

void IniFile::writeInteger(QByteArrayView section, QByteArrayView key, int value)
{
    writeString(section, key, QByteArray::number(value));
}

void IniFile::writeBool(QByteArrayView section, QByteArrayView key, bool value)
{
    writeString(section, key, value ? "1" : "0");
}

std::optional<int> IniFile::toInteger(QByteArrayView text)
{
    // The sign is taken first, so "-$10" is a negative hexadecimal number and gives -16.
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }

    bool hex = false;
    if (text.startsWith('$')) {
        hex = true;
        text = text.sliced(1);
    } else if (text.startsWith("0x") || text.startsWith("0X")) {
        hex = true;
        text = text.sliced(2);
    }
    if (text.isEmpty())
        return std::nullopt;

    qint64 magnitude = 0;
    for (const char c : text) {
        const int digit = hex ? hexDigit(c) : ((c >= '0' && c <= '9') ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        // The bound is checked after every digit, so the qint64 never grows past about 2^32 times
        // 16.
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        // Hexadecimal covers the 32 bits (FFFFFFFF is -1); decimal must fit an int.
        if (magnitude > (hex ? qint64(0xFFFFFFFF) : qint64(2147483648)))
            return std::nullopt;
    }
    if (hex) {
        // The value is taken as 32 bits and negated in unsigned arithmetic: "$FFFFFFFF" gives -1,
        // "-$1" gives 0xFFFFFFFF, which is -1, and "-$FFFFFFFF" gives 1.
        const int bits = int(quint32(magnitude));
        return negative ? int(0u - quint32(bits)) : bits;
    }
    // Decimal allows one more on the negative side: "-2147483648" gives the smallest int, while
    // "2147483648" gives nothing.
    if (!negative && magnitude > 2147483647)
        return std::nullopt;
    return int(negative ? -magnitude : magnitude);
}

QString IniFile::pathBesideProgram(const QString& programPath)
{
    const QFileInfo program(programPath);
    // "agent" has no suffix and keeps its whole name; "agent.exe" and "agent." both become
    // "agent"; "a.b.exe" becomes "a.b".
    const QString base = program.suffix().isEmpty() && !program.fileName().endsWith(u'.')
                             ? program.fileName()
                             : program.completeBaseName();
    const QString wanted = base + QStringLiteral(".INI");
    const QDir folder = program.dir();

    // The exact spelling is tried first, which avoids listing the folder in the common case.
    if (QFileInfo(folder.filePath(wanted)).isFile())
        return folder.filePath(wanted);
    // The list is sorted by name, so when several spellings differ only in case, the first of them
    // in that order wins.
    const QStringList files =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : files) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return folder.filePath(name);
    }
    // The ".INI" spelling is returned even though no such file exists yet.
    return folder.filePath(wanted);
}
