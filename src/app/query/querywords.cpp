/*
 * Turns the words or hex typed on the command line into a request payload, or says why it cannot.
 * Numbers go through byte(); names are matched through comparable() against the decoder's
 * operation names, the English list beside them and the object table, so a name's position in its
 * table is its code. parseRequest builds operation, object and index, then data bytes; both
 * parsers stop at the first bad input and check the length against MaxRequest last.
 */
#include "app/query/querywords.h"

#include "data/objecttable.h"

namespace QueryWords {
namespace {
// The operations' English names, beside the decoder's Czech ones (OperationNames).
const char* const EnglishOperations[] = {"read", "write", "info", "saveeprom", "getuct", "repuct"};

std::optional<int> byte(const QString& word)
{
    bool ok = false;
    // "0x1e" and "0X1E" give 30, as does "30"; "256", "-1" and "0x" give nothing.
    const int value = word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                          ? word.mid(2).toInt(&ok, 16)
                          : word.toInt(&ok, 10);
    if (!ok || value < 0 || value > 255)
        return std::nullopt;
    return value;
}

bool isNumber(const QString& word)
{
    // Only the first character decides: "5x" is taken as a number and then fails in byte(), while
    // "-1" is looked up as a name.
    return !word.isEmpty() && (word.at(0).isDigit());
}
} // namespace

QString comparable(const QString& name)
{
    QString out;
    // Form D splits a letter such as "á" into "a" and a combining mark; the mark is no letter or
    // number and is dropped with blanks and punctuation, so "Oprávnění B" becomes "opravnenib".
    for (const QChar c : name.normalized(QString::NormalizationForm_D)) {
        if (c.isLetterOrNumber())
            out += c.toCaseFolded();
    }
    return out;
}

std::optional<int> operationCode(const QString& word)
{
    if (isNumber(word))
        return byte(word);
    const QString wanted = comparable(word);
    for (int op = 0; op < int(OperationNames.size()); ++op) {
        // The English names are already lower-case ASCII and are compared as they stand, at the
        // same position as the decoder's names.
        if (wanted == comparable(QString::fromUtf8(OperationNames[size_t(op)])) ||
            wanted == QLatin1String(EnglishOperations[op]))
            return op;
    }
    return std::nullopt;
}

std::optional<int> objectCode(const QString& word)
{
    if (isNumber(word))
        return byte(word);
    const QString wanted = comparable(word);
    for (int code = 0; code < int(ObjectTable.size()); ++code) {
        if (wanted == comparable(QString::fromUtf8(ObjectTable[size_t(code)].name)))
            return code;
    }
    return std::nullopt;
}

Parsed parseRequest(const QStringList& words)
{
    Parsed p;
    if (words.isEmpty()) {
        p.error = QStringLiteral("no request: give an operation and an object, or --raw HEX");
        return p;
    }
    const std::optional<int> op = operationCode(words.at(0));
    if (!op) {
        p.error = QStringLiteral("unknown operation: %1 (read, write, info, saveeprom, getuct, "
                                 "repuct or a number 0 to 255)")
                      .arg(words.at(0));
        return p;
    }
    QByteArray request(1, char(*op));
    qsizetype next = 1;
    // Operations 2 to 5 take no object or index; all their further words are data, from the second
    // word on.
    if (*op < 2 || *op > 5) {
        if (words.size() < 2) {
            p.error = QStringLiteral("%1: which object? (a number 0 to 255 or a name such as "
                                     "\"Stav linek\")")
                          .arg(words.at(0));
            return p;
        }
        const std::optional<int> object = objectCode(words.at(1));
        if (!object) {
            // A numeric word out of range gets "not a byte", a name that no entry matches gets
            // "unknown object".
            p.error = isNumber(words.at(1)) ? QStringLiteral("not a byte: %1").arg(words.at(1))
                                            : QStringLiteral("unknown object: %1").arg(words.at(1));
            return p;
        }
        request += char(*object);
        next = 2;
        if (words.size() > 2) {
            const std::optional<int> index = byte(words.at(2));
            if (!index) {
                p.error = QStringLiteral("not a byte: %1").arg(words.at(2));
                return p;
            }
            request += char(*index);
            next = 3;
        } else {
            // A left-out index is sent as 0: "read 5" gives 00 05 00.
            request += '\0';
        }
    }
    for (; next < words.size(); ++next) {
        const std::optional<int> value = byte(words.at(next));
        if (!value) {
            p.error = QStringLiteral("not a byte: %1").arg(words.at(next));
            return p;
        }
        request += char(*value);
    }
    if (request.size() > MaxRequest) {
        p.error = QStringLiteral("request too long: %1 bytes, at most %2")
                      .arg(request.size())
                      .arg(MaxRequest);
        return p;
    }
    p.request = request;
    return p;
}

Parsed parseHex(const QString& text)
{
    Parsed p;
    QByteArray digits;
    for (const QChar c : text) {
        if (c == u' ' || c == u':' || c == u'\t')
            continue;
        // Non-ASCII characters are refused before toLatin1 is used on them.
        if (c.unicode() >= 128 ||
            !QByteArrayView("0123456789abcdefABCDEF").contains(c.toLatin1())) {
            p.error = QStringLiteral("not hexadecimal: %1").arg(text);
            return p;
        }
        digits += c.toLatin1();
    }
    // An empty text or an odd number of digits is refused: "0005 0" has five digits.
    if (digits.isEmpty() || digits.size() % 2 != 0) {
        p.error = QStringLiteral("hexadecimal bytes need two digits each: %1").arg(text);
        return p;
    }
    const QByteArray bytes = QByteArray::fromHex(digits);
    if (bytes.size() > MaxRequest) {
        p.error = QStringLiteral("request too long: %1 bytes, at most %2")
                      .arg(bytes.size())
                      .arg(MaxRequest);
        return p;
    }
    p.request = bytes;
    return p;
}

} // namespace QueryWords
