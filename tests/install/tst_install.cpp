#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The install tree and the Debian package, built from this build folder.
namespace {
constexpr int Slow = 60000;

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    Run r;
    if (!p.waitForFinished(Slow) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Every file of a tree, relative to its root.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

const QString Libdir = QStringLiteral(SARVIK_INSTALL_LIBDIR);

// What every install holds, relative to the prefix (the configuration relative to the
// folder that holds etc/).
QStringList expectedFiles()
{
    return {QStringLiteral("bin/sarvik-agent"),
            Libdir + QStringLiteral("/sarvik-agent/libagentvx.so"),
            QStringLiteral("lib/systemd/system/sarvik-agent.service"),
            QStringLiteral("lib/sysusers.d/sarvik-agent.conf"),
            QStringLiteral("lib/tmpfiles.d/sarvik-agent.conf"),
            QStringLiteral("share/applications/sarvik-agent.desktop"),
            QStringLiteral("share/icons/hicolor/32x32/apps/sarvik-agent.png"),
            QStringLiteral("share/man/man8/sarvik-agent.8.gz")};
}
} // namespace

class TstInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void installTreeHoldsEveryFile_data()
    {
        QTest::addColumn<bool>("staged"); // DESTDIR with the prefix /usr, or a prefix of its own
        QTest::newRow("staged under /usr") << true;
        QTest::newRow("own prefix") << false;
    }

    // Every file in its place, nothing outside the tree (the configuration of the prefix
    // /usr goes to /etc, of any other prefix inside it), and the installed program finds
    // our mail library in its private folder.
    void installTreeHoldsEveryFile()
    {
        QFETCH(bool, staged);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QStringList arguments{QStringLiteral("--install"), QStringLiteral(SARVIK_BUILD_DIR)};
        QString prefix;
        QString etc;
        if (staged) {
            env.insert(QStringLiteral("DESTDIR"), root);
            arguments << QStringLiteral("--prefix") << QStringLiteral("/usr");
            prefix = root + QStringLiteral("/usr");
            etc = root + QStringLiteral("/etc");
        } else {
            env.remove(QStringLiteral("DESTDIR"));
            arguments << QStringLiteral("--prefix") << root;
            prefix = root;
            etc = root + QStringLiteral("/etc");
        }
        const Run install = run(QStringLiteral(CMAKE_COMMAND_PATH), arguments, env);
        QVERIFY2(install.exitCode == 0, install.err.constData());

        QStringList expected;
        const QString prefixPart = QDir(root).relativeFilePath(prefix);
        for (const QString& f : expectedFiles())
            expected << (prefixPart == QLatin1String(".") ? f : prefixPart + u'/' + f);
        expected << QDir(root).relativeFilePath(etc) + QStringLiteral("/sarvik/Agent.ini");
        expected.sort();
        QCOMPARE(filesUnder(root), expected);

        // The installed program, away from the build folder, loads our library.
        QTemporaryDir store;
        QFile ini(dir.filePath(QStringLiteral("Agent.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Set]\nPort=" + dir.filePath(QStringLiteral("none")).toLocal8Bit() +
                  ":9600,N,8,1\n[M602]\nCestaKeKonfiguraciMail602=" + store.path().toLocal8Bit() +
                  "\nUzivatel=agent\n");
        ini.close();
        QProcess agent;
        QByteArray out;
        QObject::connect(&agent, &QProcess::readyReadStandardOutput,
                         [&] { out += agent.readAllStandardOutput(); });
        agent.start(prefix + QStringLiteral("/bin/sarvik-agent"),
                    {QStringLiteral("--headless"), QStringLiteral("--config"), ini.fileName(),
                     QStringLiteral("--listen-port"), QStringLiteral("0")});
        QVERIFY(agent.waitForStarted(Slow));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("Inicializace Mail602"), Slow);
        agent.terminate();
        QVERIFY(agent.waitForFinished(Slow));
        QVERIFY2(out.contains("-OK- Inicializace Mail602"), out.constData());
    }

    // The Debian package: its metadata, its files, its maintainer scripts, and a program
    // that starts from the unpacked tree.
    void debianPackage()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            QSKIP("dpkg-deb is not installed");
        QTemporaryDir dir;
        const Run cpack =
            run(QStringLiteral(CPACK_COMMAND_PATH),
                {QStringLiteral("--config"), QStringLiteral(SARVIK_BUILD_DIR "/CPackConfig.cmake"),
                 QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), dir.path()});
        QVERIFY2(cpack.exitCode == 0, cpack.out + cpack.err);
        const QStringList debs = QDir(dir.path()).entryList({QStringLiteral("*.deb")});
        QCOMPARE(debs.size(), 1);
        const QString deb = dir.filePath(debs.first());
        QVERIFY(debs.first().startsWith(QStringLiteral("sarvik-agent_")));

        const auto field = [&](const char* name) {
            return run(QStringLiteral("dpkg-deb"),
                       {QStringLiteral("-f"), deb, QString::fromLatin1(name)})
                .out.trimmed();
        };
        QCOMPARE(field("Package"), QByteArray("sarvik-agent"));
        QCOMPARE(field("Version"), QByteArray(SARVIK_VERSION));
        const QByteArray depends = field("Depends");
        for (const char* library : {"libc6", "libqt6core6", "libqt6network6", "libqt6serialport6",
                                    "libqt6widgets6", "libstdc++6"})
            QVERIFY2(depends.contains(library), depends.constData());
        QVERIFY(field("Maintainer").contains('@'));

        // Files, with the configuration a conffile and the maintainer scripts executable.
        const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
        QStringList files;
        for (const QByteArray& line : contents.out.split('\n'))
            if (!line.isEmpty() && !line.startsWith('d'))
                files << QString::fromUtf8(line.mid(line.indexOf("./") + 2));
        files.sort();
        QStringList expected{QStringLiteral("etc/sarvik/Agent.ini")};
        for (const QString& f : expectedFiles())
            expected << QStringLiteral("usr/") + f;
        expected.sort();
        QCOMPARE(files, expected);

        const QString control = dir.filePath(QStringLiteral("control"));
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb, control}).exitCode, 0);
        QFile conffiles(control + QStringLiteral("/conffiles"));
        QVERIFY(conffiles.open(QIODevice::ReadOnly));
        QCOMPARE(conffiles.readAll().trimmed(), QByteArray("/etc/sarvik/Agent.ini"));
        for (const char* script : {"postinst", "prerm", "postrm"})
            QVERIFY(QFileInfo(control + u'/' + QLatin1String(script)).isExecutable());

        // The unpacked program starts, and the unit names it.
        const QString tree = dir.filePath(QStringLiteral("tree"));
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, tree}).exitCode, 0);
        const Run version =
            run(tree + QStringLiteral("/usr/bin/sarvik-agent"), {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out.trimmed(), QByteArray("sarvik-agent " SARVIK_VERSION));
        QFile unit(tree + QStringLiteral("/usr/lib/systemd/system/sarvik-agent.service"));
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QByteArray unitText = unit.readAll();
        QVERIFY(unitText.contains("\nType=notify\n"));
        QVERIFY(unitText.contains(
            "\nExecStart=/usr/bin/sarvik-agent --headless --config /etc/sarvik/Agent.ini\n"));
        QVERIFY(unitText.contains("\nUser=sarvik\n"));
    }
};

QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
