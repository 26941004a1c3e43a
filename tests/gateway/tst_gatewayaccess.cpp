/*
 * Table-driven Qt tests for three pure rules with no sockets involved. The access rules are
 * checked through `AccessList::parse` and its `allows`, `invalidEntries`, `allowsNobody` and
 * `allowsEveryone` results. Listen-address text is checked through `parseListenAddress`. The
 * refusal log limits are checked through `RefusalThrottle`, whose methods take the current time as
 * an integer so the tests need no clock. Each `_data` slot builds rows that its companion slot
 * fetches, parses fresh and compares.
 */
#include "gateway/accesslist.h"
#include "gateway/refusalthrottle.h"

#include <QTest>

// Who may connect, where the socket listens, and which refusals reach the log: the pure
// rules, without sockets.
class TestGatewayAccess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void allows_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("allowed");

        // An empty list, or one made only of blanks, commas, semicolons and tabs, admits every
        // peer of either family.
        QTest::newRow("empty: anyone") << ""
                                       << "203.0.113.9" << true;
        QTest::newRow("separators only: anyone") << " ,; \t"
                                                 << "2001:db8::1" << true;
        QTest::newRow("single address") << "192.168.1.20"
                                        << "192.168.1.20" << true;
        QTest::newRow("single address, other") << "192.168.1.20"
                                               << "192.168.1.21" << false;
        QTest::newRow("/8 inside") << "10.0.0.0/8"
                                   << "10.255.1.2" << true;
        QTest::newRow("/8 outside") << "10.0.0.0/8"
                                    << "11.0.0.1" << false;
        QTest::newRow("/8 refuses loopback") << "10.0.0.0/8"
                                             << "127.0.0.1" << false;
        QTest::newRow("/23 odd boundary inside") << "192.168.2.0/23"
                                                 << "192.168.3.200" << true;
        QTest::newRow("/23 odd boundary outside") << "192.168.2.0/23"
                                                  << "192.168.4.1" << false;
        // Bits past the prefix length in the network part do not make the entry invalid; only the
        // first 8 bits, 10, are compared.
        QTest::newRow("host bits in network ignored") << "10.1.2.3/8"
                                                      << "10.9.9.9" << true;
        QTest::newRow("/0 is every IPv4") << "0.0.0.0/0"
                                          << "198.51.100.1" << true;
        QTest::newRow("/32") << "127.0.0.1/32"
                             << "127.0.0.1" << true;
        // An IPv4-mapped IPv6 peer is matched as its IPv4 address against IPv4 entries.
        QTest::newRow("mapped peer, IPv4 entry") << "10.0.0.0/8"
                                                 << "::ffff:10.1.1.1" << true;
        QTest::newRow("mapped peer, other IPv4") << "10.0.0.0/8"
                                                 << "::ffff:127.0.0.1" << false;
        QTest::newRow("mapped entry, IPv4 peer") << "::ffff:10.0.0.0/104"
                                                 << "10.3.2.1" << true;
        QTest::newRow("mapped entry, other IPv4 peer") << "::ffff:10.0.0.0/104"
                                                       << "11.3.2.1" << false;
        // An IPv4 peer is compared as its mapped form against IPv6 entries, so ::/0 covers it,
        // while 2001:db8::/32 below does not.
        QTest::newRow("::/0 takes IPv4 as mapped") << "::/0"
                                                   << "192.0.2.1" << true;
        QTest::newRow("IPv6 address") << "::1"
                                      << "::1" << true;
        // The loopback addresses of the two families never stand for each other.
        QTest::newRow("IPv6 loopback is not IPv4 loopback") << "127.0.0.1"
                                                            << "::1" << false;
        QTest::newRow("IPv4 loopback is not IPv6 loopback") << "::1"
                                                            << "127.0.0.1" << false;
        QTest::newRow("IPv6 /32 inside") << "2001:db8::/32"
                                         << "2001:db8:ffff::7" << true;
        QTest::newRow("IPv6 /32 outside") << "2001:db8::/32"
                                          << "2001:db9::7" << false;
        // The 61-bit prefix keeps 13 bits of the fourth group: 0x8 through 0xf match, 0x10 does
        // not.
        QTest::newRow("IPv6 /61 odd boundary inside") << "2001:db8:0:8::/61"
                                                      << "2001:db8:0:f::1" << true;
        QTest::newRow("IPv6 /61 odd boundary outside") << "2001:db8:0:8::/61"
                                                       << "2001:db8:0:10::1" << false;
        QTest::newRow("IPv6 network, IPv4 peer") << "2001:db8::/32"
                                                 << "10.0.0.1" << false;
        QTest::newRow("list, second entry") << "10.0.0.0/8, 192.168.1.0/24 ::1"
                                            << "::1" << true;
        QTest::newRow("list with semicolons and tabs") << "10.0.0.0/8;\t192.168.1.0/24"
                                                       << "192.168.1.9" << true;
        // Unreadable entries are skipped and the rest still apply.
        QTest::newRow("invalid entry ignored, valid one used") << "host.example, 10.0.0.0/8"
                                                               << "10.0.0.1" << true;
        // Unlike an empty list, a list whose entries are all invalid admits nobody.
        QTest::newRow("all entries invalid: nobody") << "host.example 10.0.0.0/33"
                                                     << "10.0.0.1" << false;
        // An empty string gives a null `QHostAddress`, which no entry matches.
        QTest::newRow("no address at all refused") << "10.0.0.0/8"
                                                   << "" << false;
    }
    void allows()
    {
        QFETCH(QString, list);
        QFETCH(QString, peer);
        QFETCH(bool, allowed);
        QCOMPARE(AccessList::parse(list).allows(QHostAddress(peer)), allowed);
    }

    void invalidEntries_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("invalid");
        QTest::addColumn<bool>("nobody");

        // A /128 prefix is valid for an IPv6 entry, the full address length.
        QTest::newRow("all valid") << "10.0.0.0/8 ::1 2001:db8::/128" << QStringList{} << false;
        QTest::newRow("empty") << "" << QStringList{} << false;
        // Names are not resolved; they are reported as invalid, spelled as written and in list
        // order.
        QTest::newRow("name") << "localhost,10.0.0.1" << QStringList{"localhost"} << false;
        QTest::newRow("short IPv4 forms")
            << "10 1.2.3 10.0.0.1" << QStringList{"10", "1.2.3"} << false;
        // A leading zero is refused because some parsers read it as octal.
        QTest::newRow("leading zero (octal to some)")
            << "010.1.1.1 10.1.1.1" << QStringList{"010.1.1.1"} << false;
        QTest::newRow("part above 255") << "10.0.0.256 ::1" << QStringList{"10.0.0.256"} << false;
        QTest::newRow("five parts") << "1.2.3.4.5 ::1" << QStringList{"1.2.3.4.5"} << false;
        // `nobody` is true only when no valid entry remains; one valid entry, such as ::1 in the
        // rows above, keeps it false.
        QTest::newRow("prefix too long")
            << "10.0.0.0/33 ::/129" << QStringList{"10.0.0.0/33", "::/129"} << true;
        // A prefix must be plain digits: empty, signed or non-numeric prefixes all fail.
        QTest::newRow("prefix not a number")
            << "10.0.0.0/x 10.0.0.0/ 10.0.0.0/-1 10.0.0.0/+8"
            << QStringList{"10.0.0.0/x", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/+8"} << true;
        QTest::newRow("netmask form")
            << "10.0.0.0/255.0.0.0" << QStringList{"10.0.0.0/255.0.0.0"} << true;
        // Scope suffixes are refused in list entries, though a listen address accepts them.
        QTest::newRow("bad IPv6") << "2001:db8:::1 fe80::1%eth0"
                                  << QStringList{"2001:db8:::1", "fe80::1%eth0"} << true;
    }
    void invalidEntries()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, invalid);
        QFETCH(bool, nobody);
        const AccessList access = AccessList::parse(list);
        QCOMPARE(access.invalidEntries(), invalid);
        QCOMPARE(access.allowsNobody(), nobody);
        // Only blank text means everyone; invalid-only text, as in the last rows, does not.
        QCOMPARE(access.allowsEveryone(), list.trimmed().isEmpty());
    }

    void listenAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("address");

        QTest::newRow("empty: every interface") << "" << true << "any";
        QTest::newRow("blanks: every interface") << "  " << true << "any";
        QTest::newRow("IPv4") << "127.0.0.1" << true << "127.0.0.1";
        QTest::newRow("IPv4 with blanks") << " 192.168.1.2 " << true << "192.168.1.2";
        QTest::newRow("IPv4 any") << "0.0.0.0" << true << "0.0.0.0";
        QTest::newRow("IPv6") << "::1" << true << "::1";
        QTest::newRow("IPv6 with scope") << "fe80::1%lo" << true << "fe80::1%lo";
        // Only one literal address in full form is accepted: no name lookup, short form, network
        // or second address.
        QTest::newRow("name is not looked up") << "localhost" << false << "";
        QTest::newRow("short IPv4") << "127.1" << false << "";
        QTest::newRow("network") << "10.0.0.0/8" << false << "";
        QTest::newRow("two addresses") << "127.0.0.1 ::1" << false << "";
    }
    void listenAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, address);
        const std::optional<QHostAddress> got = parseListenAddress(text);
        QCOMPARE(got.has_value(), valid);
        if (!valid)
            return;
        // The "any" row is compared against `QHostAddress::Any` itself; other rows are compared by
        // their text form.
        if (address == QLatin1String("any"))
            QCOMPARE(*got, QHostAddress(QHostAddress::Any));
        else
            QCOMPARE(got->toString(), address);
    }

    // A burst: its first refusal is logged, the rest counted and reported once the
    // interval is over; a flood that goes on gives one count per interval; a quiet
    // interval ends it, and the next refusal is logged on its own again.
    void refusalsOfABurstAreCounted()
    {
        // The interval is 1000 time units.
        RefusalThrottle t(1000);
        QCOMPARE(t.deadline(), std::nullopt);
        // `refused` returns true when the refusal should be logged; the first one starts a burst
        // whose deadline is its time plus the interval, 0 + 1000.
        QVERIFY(t.refused(0));
        QCOMPARE(t.deadline(), 1000);
        for (int i = 1; i <= 499; ++i)
            QVERIFY(!t.refused(i));
        // Before the deadline, `intervalOver` reports nothing and keeps the held count.
        QCOMPARE(t.intervalOver(999), 0); // too early: nothing, the count kept
        // At 1000 it hands over the 499 unlogged refusals from times 1 to 499 and moves the
        // deadline on by one interval.
        QCOMPARE(t.intervalOver(1000), 499);

        // The flood goes on: one count per interval.
        QCOMPARE(t.deadline(), 2000);
        QVERIFY(!t.refused(1500));
        QVERIFY(!t.refused(1999));
        // The refusals at 1500 and 1999 are held, so 2001, past the 2000 deadline, reports 2.
        QCOMPARE(t.intervalOver(2001), 2);

        // A quiet interval ends the burst.
        QCOMPARE(t.intervalOver(3001), 0);
        QCOMPARE(t.deadline(), std::nullopt);
        // After the burst, the refusal at 5000 is logged again; with nothing held, its interval
        // ends at 6000 with 0 and no new deadline.
        QVERIFY(t.refused(5000));
        QCOMPARE(t.intervalOver(6000), 0);
        QCOMPARE(t.deadline(), std::nullopt);
    }

    void heldRefusalsTakenAtClose()
    {
        RefusalThrottle t(1000);
        QVERIFY(t.refused(0));
        QVERIFY(!t.refused(1));
        QVERIFY(!t.refused(2));
        // `takeHeld` hands over the held count without waiting for the deadline and ends the
        // burst, so the refusal at 3 is logged.
        QCOMPARE(t.takeHeld(), 2);
        QCOMPARE(t.deadline(), std::nullopt);
        QVERIFY(t.refused(3));
    }
};

// Builds `main` without creating a Qt application object; the moc include is needed because the
// `Q_OBJECT` class is declared in this .cpp.
QTEST_APPLESS_MAIN(TestGatewayAccess)
#include "tst_gatewayaccess.moc"
