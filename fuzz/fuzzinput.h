#pragma once

// Helpers shared by the fuzz targets: a reader that cuts the fuzzer's bytes into the
// values a target needs, and the check that stops a run when a property fails.

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Takes values from the front of the input; past the end every value is zero or empty,
// so that a short input still makes a complete (if small) case.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16()
    {
        const uint16_t low = byte();
        return uint16_t(low | (uint16_t(byte()) << 8));
    }
    // A number in [0, bound), from one byte (bound at most 256) or two.
    int below(int bound)
    {
        if (bound <= 1)
            return 0;
        return bound <= 256 ? byte() % bound : u16() % bound;
    }
    // Up to n bytes, fewer at the end of the input.
    QByteArray bytes(size_t n)
    {
        const size_t take = n < remaining() ? n : remaining();
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(take));
        m_pos += take;
        return out;
    }
    // A piece whose length (0..maxLength) is given by the next byte or two.
    QByteArray piece(int maxLength) { return bytes(size_t(below(maxLength + 1))); }
    QByteArray rest() { return bytes(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Stops the run with the property that failed; the fuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzz::fail(#condition, __FILE__, __LINE__);                                          \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
