/*
 * Checks how AgentOptions::parse reads a command line, for either the window program or the
 * service, with each table row giving the arguments and the program kind. A row then expects
 * either the parsed fields or just a failure. The parse test prepends a program name, parses, and
 * compares the fields only when no failure is expected. The rows cover defaults, every option at
 * once, an out-of-range port, an unknown option, a stray argument, and the service's acceptance of
 * --headless but not --user-config.
 */
#include "agent/agentoptions.h"

#include <QTest>

class TstAgentOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<bool>("window"); // the window program's command line
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("userConfig");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("mail");
        QTest::addColumn<bool>("failed");
        // With no arguments the expected port is 1234 and both paths stay empty.
        QTest::newRow("defaults") << true << QStringList{} << false << "" << false << 1234 << ""
                                  << false;
        QTest::newRow("all") << true
                             << QStringList{"--headless",    "--config",     "/x/A.ini",
                                            "--listen-port", "4321",         "--mail-library",
                                            "/l/libm.so",    "--user-config"}
                             << true << "/x/A.ini" << true << 4321 << "/l/libm.so" << false;
        // 70000 is above 65535, the largest TCP port, so this row expects an error.
        QTest::newRow("bad port") << true << QStringList{"--listen-port", "70000"} << false << ""
                                  << false << 1234 << "" << true;
        QTest::newRow("unknown option")
            << true << QStringList{"--nope"} << false << "" << false << 1234 << "" << true;
        QTest::newRow("stray argument")
            << true << QStringList{"x"} << false << "" << false << 1234 << "" << true;
        // The service program takes --headless (it is headless anyway), but a desktop
        // user's file is no business of a service.
        QTest::newRow("service, headless")
            << false << QStringList{"--headless"} << true << "" << false << 1234 << "" << false;
        QTest::newRow("service, user config")
            << false << QStringList{"--user-config"} << false << "" << false << 1234 << "" << true;
    }
    void parse()
    {
        QFETCH(bool, window);
        QFETCH(QStringList, args);
        QFETCH(bool, headless);
        QFETCH(QString, config);
        QFETCH(bool, userConfig);
        QFETCH(int, port);
        QFETCH(QString, mail);
        QFETCH(bool, failed);
        // Prepended to stand in the argv[0] place, so the rows list only the options.
        args.prepend(QStringLiteral("sarvik-agent"));
        const AgentOptions o = AgentOptions::parse(args, window);
        // A failure is seen only as a non-empty error text; the return skips the field checks.
        QCOMPARE(!o.error.isEmpty(), failed);
        if (failed)
            return;
        QCOMPARE(o.headless, headless);
        QCOMPARE(o.configPath, config);
        QCOMPARE(o.userConfig, userConfig);
        // Cast to int so that both sides of QCOMPARE have the column's type.
        QCOMPARE(int(o.listenPort), port);
        QCOMPARE(o.mailLibrary, mail);
    }
};

QTEST_GUILESS_MAIN(TstAgentOptions)
#include "tst_agentoptions.moc"
