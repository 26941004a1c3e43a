#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// What a technician types, turned into a request payload: operation, object, index, data.
// Pure: no I/O.
//
//   read 5 0            -> 00 05 00
//   read "Oprávnění B"  -> 00 05 00 (the decoder's names; case, diacritics, blanks, dots,
//                          hyphens and underscores do not matter: opravneni-b)
//   write 17 0 4 6      -> 01 11 00 04 06
//   info                -> 02
//   0x07 30 2           -> 07 1e 02
//
// Operations by number or name: read (čtení), write (zápis), info, saveeprom, getuct,
// repuct. Operations 0, 1 and above 5 take an object and an index (0 when left out), then
// data; operations 2 to 5 take data only. Numbers are decimal or hexadecimal after 0x,
// each 0 to 255.
namespace QueryWords {

// The longest request: what the agent reads of one request at once.
constexpr int MaxRequest = 500;

struct Parsed
{
    std::optional<QByteArray> request;
    QString error; // why the words are no request
};

Parsed parseRequest(const QStringList& words);
// Hexadecimal bytes, blanks and colons between them allowed: "00 05 00", "000500".
Parsed parseHex(const QString& text);

// The code of an operation or object given by number or by name; empty when unknown.
std::optional<int> operationCode(const QString& word);
std::optional<int> objectCode(const QString& word);

// A name for comparison: case folded, without diacritics, blanks and punctuation.
QString comparable(const QString& name);

} // namespace QueryWords
