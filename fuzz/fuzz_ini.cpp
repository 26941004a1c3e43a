// The INI reader and writer (the pure IniText) on arbitrary file bytes.
//
// The file is taken as it comes, or read as Windows-1250 and turned into UTF-8 (with a
// byte-order mark or without), or a UTF-8 head followed by raw bytes: files of either
// encoding with bytes above 0x7F anywhere, also those where one line alone keeps the file
// from reading as UTF-8. Properties, for section and key names the rules can hold (no
// line break or zero byte, no "=" in the key, no "]" in the section, no blanks around
// them, a key that cannot be read as a header) and a value without line breaks or zero
// bytes:
// - the value written reads back as the rules promise: without blanks at either end,
//   without one pair of matching outer quotes, cut at 2047 bytes;
// - a write changes no other key: every key of the old file reads as it did;
// - a write changes one line or adds lines in one place: every other byte of the file
//   stays where it was;
// - writing the same value again leaves the file as it is;
// - an integer written as the writer writes it reads back as the same integer.
// Reading arbitrary names in arbitrary bytes must simply not fail.

#include "core/inifile.h"
#include "core/initext.h"
#include "core/windows1250.h"
#include "fuzzinput.h"

#include <optional>
#include <utility>
#include <vector>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool hasLineBreakOrZero(QByteArrayView text)
{
    return text.contains('\n') || text.contains('\r') || text.contains('\0');
}

bool isHoldableName(QByteArrayView name)
{
    return !name.isEmpty() && !hasLineBreakOrZero(name) && !isBlank(name.front()) &&
           !isBlank(name.back());
}

QByteArray utf8From1250(QByteArrayView bytes)
{
    return fromWindows1250(bytes).toUtf8();
}

// The file the input stands for, by its encoding mode.
QByteArray makeFile(int mode, qsizetype split, const QByteArray& raw)
{
    switch (mode) {
    case 1:
        return utf8From1250(raw);
    case 2:
        return "\xEF\xBB\xBF" + utf8From1250(raw);
    case 3:
        split = qMin(split, raw.size());
        return utf8From1250(raw.first(split)) + raw.sliced(split);
    default:
        return raw;
    }
}

// Section and key names of the file's key lines, as a caller names them (Windows-1250),
// found by a plain reading of the lines: any pair serves as a probe, since every key
// but the written one must read as before.
std::vector<std::pair<QByteArray, QByteArray>> probes(const IniText& text)
{
    const auto callerName = [&](QByteArrayView name) {
        return text.encoding() == IniEncoding::Utf8 ? toWindows1250(QString::fromUtf8(name))
                                                    : name.toByteArray();
    };
    QByteArrayView rest(text.bytes());
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    std::vector<std::pair<QByteArray, QByteArray>> found;
    QByteArray section;
    // The first 64 keys: enough to catch a file that reads otherwise, and a long file
    // stays quick.
    while (!rest.isEmpty() && found.size() < 64) {
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r')
            ++end;
        const QByteArrayView line = IniText::trimmed(rest.first(end));
        rest = rest.sliced(qMin(end + 1, rest.size()));
        if (line.startsWith('[') && line.indexOf(']') > 0)
            section = callerName(IniText::trimmed(line.sliced(1, line.indexOf(']') - 1)));
        else if (const qsizetype eq = line.indexOf('='); eq >= 0)
            found.emplace_back(section, callerName(IniText::trimmed(line.first(eq))));
    }
    return found;
}

// Every probe but the written key reads in text as it read before.
void checkOtherKeys(const std::vector<std::pair<QByteArray, QByteArray>>& keys,
                    const std::vector<std::optional<QByteArray>>& values, const IniText& text,
                    QByteArrayView section, QByteArrayView key)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        if (IniText::namesEqual(keys[i].first, section) && IniText::namesEqual(keys[i].second, key))
            continue;
        FUZZ_CHECK(text.value(keys[i].first, keys[i].second) == values[i]);
    }
}

// What a read gives for a value that was written: the writer drops leading blanks, the
// reader trims both ends and removes one pair of matching outer quotes.
QByteArray expectedRead(QByteArrayView written)
{
    QByteArrayView v = IniText::trimmed(written);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    return v.first(std::min(v.size(), IniText::MaxValueLength)).toByteArray();
}

// The part of after that replaced a part of before: both share everything outside it.
void checkOneEdit(const QByteArray& before, const QByteArray& after)
{
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // What disappeared lies within one line: no line ending of the old file was lost.
    const QByteArrayView removed =
        QByteArrayView(before).sliced(prefix, before.size() - prefix - suffix);
    FUZZ_CHECK(!removed.contains('\n') && !removed.contains('\r'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray section = in.piece(12);
    const QByteArray key = in.piece(12);
    const QByteArray value = in.piece(2100);
    const uint32_t high = in.u16();
    const int number = int(high << 16 | in.u16());
    const int mode = in.byte() % 4;
    const qsizetype split = in.u16();
    const QByteArray file = makeFile(mode, split, in.rest());

    IniText text(file);
    const std::optional<QByteArray> old = text.value(section, key);
    if (old)
        FUZZ_CHECK(old->size() <= IniText::MaxValueLength);

    const bool holdable = isHoldableName(section) && !section.contains(']') &&
                          isHoldableName(key) && !key.contains('=') && !key.startsWith('[') &&
                          !hasLineBreakOrZero(value);
    if (!holdable)
        return 0;

    const auto keys = probes(text);
    std::vector<std::optional<QByteArray>> values;
    for (const auto& [s, k] : keys)
        values.push_back(text.value(s, k));

    text.setValue(section, key, value);
    FUZZ_CHECK(text.value(section, key) == expectedRead(value));
    checkOtherKeys(keys, values, text, section, key);
    checkOneEdit(file, text.bytes());

    const QByteArray once = text.bytes();
    text.setValue(section, key, value);
    FUZZ_CHECK(text.bytes() == once);

    text.setValue(section, key, QByteArray::number(number));
    const std::optional<QByteArray> stored = text.value(section, key);
    FUZZ_CHECK(stored && IniFile::toInteger(*stored) == number);
    checkOtherKeys(keys, values, text, section, key);
    return 0;
}
