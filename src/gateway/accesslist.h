#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>

// Who may connect to the listening socket: a list of addresses and networks, IPv4 and
// IPv6, or everyone. Pure: parsing and matching only.
//
// An IPv4 client that reaches a dual-stack socket shows as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d); it is matched as the IPv4 address it is, against IPv4 entries
// directly and against IPv6 entries in its mapped form, so "10.0.0.0/8" and
// "::ffff:10.0.0.0/104" mean the same clients.
class AccessList
{
public:
    // Everyone may connect.
    AccessList() = default;

    // Entries separated by commas, semicolons, blanks or tabs: an IPv4 address in
    // dotted decimal (four parts, no leading zeros), an IPv6 address, either followed by
    // "/" and a prefix length (0 to 32, 0 to 128). A text without entries lets everyone
    // in. Entries that are none of these are kept aside (invalidEntries) and ignored;
    // when no entry is valid, nobody may connect: a list that was meant to restrict is
    // never taken as everyone.
    static AccessList parse(QStringView text);

    bool allowsEveryone() const { return m_everyone; }
    // Nobody may connect: entries were given, none of them valid.
    bool allowsNobody() const { return !m_everyone && m_networks.isEmpty(); }
    const QStringList& invalidEntries() const { return m_invalid; }

    bool allows(const QHostAddress& peer) const;

    // A strict IPv4 dotted-decimal address (QHostAddress also takes "10" or "010.1.1.1",
    // the latter as octal, which an access list must not guess at).
    static std::optional<quint32> parseIPv4(QStringView text);

private:
    struct Network
    {
        bool v4 = true;
        std::array<uint8_t, 16> bytes{}; // IPv4 in the first four
        int prefix = 0;
    };
    static std::optional<Network> parseEntry(QStringView text);
    static bool matches(const Network& net, const std::array<uint8_t, 16>& bytes, int size);

    bool m_everyone = true;
    QList<Network> m_networks;
    QStringList m_invalid;
};

// The address to listen on: empty (after blanks are trimmed) is every interface; else
// one literal IPv4 (strict, as above) or IPv6 address (a scope such as %eth0 allowed).
// Nothing when the text is no address; names are not looked up.
std::optional<QHostAddress> parseListenAddress(QStringView text);
