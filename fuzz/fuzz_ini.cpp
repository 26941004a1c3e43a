// The INI reader and writer (the pure IniText) on arbitrary file bytes.
//
// Properties, for a section and key name the rules can hold (printable ASCII, no "=" in
// the key, no "]" in the section, no blanks around them, a key that cannot be read as a
// header) and a value without line breaks or zero bytes, in files of Windows-1250 or
// UTF-8 (by a byte-order mark or by their content):
// - the value written reads back as the rules promise: without blanks at either end,
//   without one pair of matching outer quotes, cut at 2047 bytes;
// - a write changes one line or adds lines in one place: every other byte of the file
//   stays where it was;
// - writing the same value again leaves the file as it is;
// - an integer written as the writer writes it reads back as the same integer.
// Reading arbitrary names in arbitrary bytes must simply not fail.

#include "core/inifile.h"
#include "core/initext.h"
#include "fuzzinput.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool hasLineBreakOrZero(QByteArrayView text)
{
    return text.contains('\n') || text.contains('\r') || text.contains('\0');
}

// The agent's section and key names are ASCII: in a file that reads as UTF-8 (by its
// content) a name whose Windows-1250 bytes happen to form UTF-8 cannot be told apart.
bool isHoldableName(QByteArrayView name)
{
    for (const char c : name)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E)
            return false;
    return !name.isEmpty() && !isBlank(name.front()) && !isBlank(name.back());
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
    const QByteArray file = in.rest();

    IniText text(file);
    const std::optional<QByteArray> old = text.value(section, key);
    if (old)
        FUZZ_CHECK(old->size() <= IniText::MaxValueLength);

    const bool holdable = isHoldableName(section) && !section.contains(']') &&
                          isHoldableName(key) && !key.contains('=') && !key.startsWith('[') &&
                          !hasLineBreakOrZero(value);
    if (!holdable)
        return 0;

    text.setValue(section, key, value);
    FUZZ_CHECK(text.value(section, key) == expectedRead(value));
    checkOneEdit(file, text.bytes());

    const QByteArray once = text.bytes();
    text.setValue(section, key, value);
    FUZZ_CHECK(text.bytes() == once);

    text.setValue(section, key, QByteArray::number(number));
    const std::optional<QByteArray> stored = text.value(section, key);
    FUZZ_CHECK(stored && IniFile::toInteger(*stored) == number);
    return 0;
}
