#pragma once

#include <QString>
#include <array>
#include <cstdint>

// The text of a log or status line: either a ready text, or what the text is made of
// together with the function that makes it. A status line that nobody shows (the agent
// running headless) keeps the parts only, and the text is made when somebody asks for it;
// a log line makes it at once. The parts are copied when the LogText is made, so a packet
// that changes afterwards does not change its text.
class LogText
{
public:
    // A few bytes and two small numbers; enough for a packet's decoded header.
    struct Parts
    {
        static constexpr int Capacity = 3;
        std::array<uint8_t, Capacity> bytes{};
        uint8_t count = 0; // bytes kept
        uint8_t a = 0;
        uint8_t b = 0;
    };
    using Maker = QString (*)(const Parts& parts);

    LogText() = default;
    LogText(const QString& text) : m_text(text) {}
    LogText(const char* utf8) : m_text(QString::fromUtf8(utf8)) {}
    LogText(Maker maker, const Parts& parts) : m_maker(maker), m_parts(parts) {}

    QString toString() const { return m_maker ? m_maker(m_parts) : m_text; }
    // Routes and tests that take a plain text get the made text.
    operator QString() const { return toString(); }

private:
    QString m_text;
    Maker m_maker = nullptr;
    Parts m_parts;
};
