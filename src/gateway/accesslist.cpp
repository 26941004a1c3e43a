/*
 * Parses a list of IPv4 and IPv6 networks, separated by commas, semicolons, spaces or tabs, into
 * address bytes with a prefix length, and keeps each entry it cannot parse as text. allows()
 * compares a peer address, as 4 or 16 bytes, against each network in turn. A text with no entries
 * at all lets everyone in. An IPv4 peer is checked against an IPv6 network in its ::ffff:a.b.c.d
 * form. parseListenAddress reuses the same IPv4 parser, but unlike list entries it accepts an IPv6
 * scope.
 */
#include "gateway/accesslist.h"

namespace {

bool isSeparator(QChar c)
{
    return c == u',' || c == u';' || c == u' ' || c == u'\t';
}

// Decimal digits only, at most `digits` of them, no sign.
std::optional<int> parseSmallNumber(QStringView text, int digits)
{
    // Because the length is limited, three digits give at most 999, so the value cannot overflow.
    if (text.isEmpty() || text.size() > digits)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::array<uint8_t, 16> bytesOfIPv4(quint32 address)
{
    std::array<uint8_t, 16> bytes{};
    bytes[0] = uint8_t(address >> 24);
    bytes[1] = uint8_t(address >> 16);
    bytes[2] = uint8_t(address >> 8);
    bytes[3] = uint8_t(address);
    return bytes;
}

std::array<uint8_t, 16> bytesOfIPv6(const Q_IPV6ADDR& address)
{
    std::array<uint8_t, 16> bytes{};
    for (int i = 0; i < 16; ++i)
        bytes[size_t(i)] = address[i];
    return bytes;
}

// ::ffff:a.b.c.d for the IPv4 address in the first four bytes.
std::array<uint8_t, 16> mappedForm(const std::array<uint8_t, 16>& v4)
{
    std::array<uint8_t, 16> bytes{};
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    for (int i = 0; i < 4; ++i)
        bytes[size_t(12 + i)] = v4[size_t(i)];
    return bytes;
}

std::optional<QHostAddress> parseIPv6(QStringView text, bool scopeAllowed)
{
    // Without a colon the text is never IPv6, so dotted IPv4 never reaches QHostAddress. A scope
    // such as %eth0 is refused in list entries.
    if (!text.contains(u':') || (!scopeAllowed && text.contains(u'%')))
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(text.toString()) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}

} // namespace

std::optional<quint32> AccessList::parseIPv4(QStringView text)
{
    quint32 address = 0;
    int parts = 0;
    // An empty part, as in "1..2", fails in parseSmallNumber, and a fifth part fails at ++parts >
    // 4.
    for (const QStringView part : text.split(u'.')) {
        // "0" is a part; "00" or "010" is not (010 would be octal to some readers).
        if (part.size() > 1 && part.front() == u'0')
            return std::nullopt;
        const std::optional<int> value = parseSmallNumber(part, 3);
        if (!value || *value > 255 || ++parts > 4)
            return std::nullopt;
        address = (address << 8) | quint32(*value);
    }
    if (parts != 4)
        return std::nullopt;
    return address;
}

std::optional<AccessList::Network> AccessList::parseEntry(QStringView text)
{
    QStringView address = text;
    std::optional<int> prefix;
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0) {
        address = text.first(slash);
        // A slash followed by nothing, or by anything other than one to three digits, rejects the
        // whole entry.
        prefix = parseSmallNumber(text.sliced(slash + 1), 3);
        if (!prefix)
            return std::nullopt;
    }

    Network net;
    if (const std::optional<quint32> v4 = parseIPv4(address)) {
        net.v4 = true;
        net.bytes = bytesOfIPv4(*v4);
        net.prefix = prefix.value_or(32);
        if (net.prefix > 32)
            return std::nullopt;
        return net;
    }
    if (const std::optional<QHostAddress> v6 = parseIPv6(address, false)) {
        net.v4 = false;
        net.bytes = bytesOfIPv6(v6->toIPv6Address());
        net.prefix = prefix.value_or(128);
        if (net.prefix > 128)
            return std::nullopt;
        return net;
    }
    return std::nullopt;
}

AccessList AccessList::parse(QStringView text)
{
    AccessList list;
    qsizetype begin = 0;
    bool anyEntry = false;
    while (begin < text.size()) {
        while (begin < text.size() && isSeparator(text[begin]))
            ++begin;
        qsizetype end = begin;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        if (end > begin) {
            anyEntry = true;
            const QStringView entry = text.sliced(begin, end - begin);
            if (const std::optional<Network> net = parseEntry(entry))
                list.m_networks.append(*net);
            else
                list.m_invalid.append(entry.toString());
        }
        begin = end;
    }
    // An invalid entry still counts as an entry, so a list made only of bad entries lets no one
    // in.
    list.m_everyone = !anyEntry;
    return list;
}

bool AccessList::matches(const Network& net, const std::array<uint8_t, 16>& bytes, int size)
{
    // An IPv4 network never matches 16 bytes, so IPv6 peers skip it.
    if ((net.v4 ? 4 : 16) != size)
        return false;
    int bits = net.prefix;
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        // Prefix 20 compares bytes 0 and 1 in full and byte 2 under 0xff << 4 = 0xf0. Prefix 0
        // compares nothing and matches any address of the family.
        const uint8_t mask = bits >= 8 ? 0xff : uint8_t(0xff << (8 - bits));
        if ((net.bytes[size_t(i)] & mask) != (bytes[size_t(i)] & mask))
            return false;
    }
    return true;
}

bool AccessList::allows(const QHostAddress& peer) const
{
    if (m_everyone)
        return true;
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4); // unwraps an IPv4-mapped address
    if (!isV4 && peer.protocol() != QAbstractSocket::IPv6Protocol)
        return false; // no address at all (a connection already gone)
    const std::array<uint8_t, 16> bytes =
        isV4 ? bytesOfIPv4(v4) : bytesOfIPv6(peer.toIPv6Address());
    for (const Network& net : m_networks) {
        if (isV4 && !net.v4 ? matches(net, mappedForm(bytes), 16)
                            : matches(net, bytes, isV4 ? 4 : 16))
            return true;
    }
    return false;
}

std::optional<QHostAddress> parseListenAddress(QStringView text)
{
    text = text.trimmed();
    // An empty or blank text means listening on every interface.
    if (text.isEmpty())
        return QHostAddress(QHostAddress::Any);
    if (const std::optional<quint32> v4 = AccessList::parseIPv4(text))
        return QHostAddress(*v4);
    return parseIPv6(text, true);
}
