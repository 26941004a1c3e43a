#include "core/version.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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
const QByteArray Version = agentVersion();

// The files of each package, relative to the prefix (the configuration, relative to the
// folder that holds etc/, is added where it is looked for).
QStringList serviceFiles()
{
    return {QStringLiteral("bin/sarvik-agentd"),
            QStringLiteral("bin/sarvik-mailcheck"),
            QStringLiteral("bin/sarvik-query"),
            Libdir + QStringLiteral("/sarvik-agent/libagentvx.so"),
            QStringLiteral("lib/systemd/system/sarvik-agent.service"),
            QStringLiteral("lib/sysusers.d/sarvik-agent.conf"),
            QStringLiteral("lib/tmpfiles.d/sarvik-agent.conf"),
            QStringLiteral("share/doc/sarvik-agent/changelog.gz"),
            QStringLiteral("share/doc/sarvik-agent/copyright"),
            QStringLiteral("share/man/man1/sarvik-query.1.gz"),
            QStringLiteral("share/man/man8/sarvik-agent.8.gz"),
            QStringLiteral("share/man/man8/sarvik-agentd.8.gz"),
            QStringLiteral("share/man/man8/sarvik-mailcheck.8.gz")};
}

QStringList windowFiles()
{
    return {QStringLiteral("bin/sarvik-agent"),
            QStringLiteral("share/applications/sarvik-agent.desktop"),
            QStringLiteral("share/doc/sarvik-agent-gui/changelog.gz"),
            QStringLiteral("share/doc/sarvik-agent-gui/copyright"),
            QStringLiteral("share/icons/hicolor/32x32/apps/sarvik-agent.png"),
            QStringLiteral("share/sarvik-agent/Agent.ini")};
}

// Libraries a program without the desktop may load: Qt's core, network and serial port
// libraries and what they stand on. Any Qt GUI library, or the graphics and window system
// libraries under them, would pull the desktop onto a server.
const QRegularExpression DesktopLibrary(QStringLiteral(
    R"(libQt6(Gui|Widgets|OpenGL|DBus|XcbQpa)|libGL|libEGL|libOpenGL|libX11|libxcb|libwayland|libxkb|libfontconfig|libfreetype|libharfbuzz|libpng)"));

// The Debian package's field of a .deb.
QByteArray field(const QString& deb, const char* name)
{
    return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QString::fromLatin1(name)})
        .out.trimmed();
}

// The files of a .deb (links as their own names), without its folders.
QStringList debFiles(const QString& deb)
{
    const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    QStringList files;
    for (const QByteArray& line : contents.out.split('\n')) {
        if (line.isEmpty() || line.startsWith('d'))
            continue;
        QByteArray name = line.mid(line.indexOf("./") + 2);
        if (const qsizetype arrow = name.indexOf(" -> "); arrow >= 0)
            name.truncate(arrow);
        files << QString::fromUtf8(name);
    }
    files.sort();
    return files;
}

QStringList underUsr(const QStringList& files)
{
    QStringList result;
    for (const QString& f : files)
        result << QStringLiteral("usr/") + f;
    return result;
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
        for (const QString& f : serviceFiles() + windowFiles())
            expected << (prefixPart == QLatin1String(".") ? f : prefixPart + u'/' + f);
        expected << QDir(root).relativeFilePath(etc) + QStringLiteral("/sarvik/Agent.ini")
                 << QDir(root).relativeFilePath(etc) + QStringLiteral("/sarvik/mail.ini");
        expected.sort();
        QCOMPARE(filesUnder(root), expected);

        // The installed service program, away from the build folder, loads our library.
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
        agent.start(prefix + QStringLiteral("/bin/sarvik-agentd"),
                    {QStringLiteral("--config"), ini.fileName(), QStringLiteral("--listen-port"),
                     QStringLiteral("0")});
        QVERIFY(agent.waitForStarted(Slow));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("Inicializace Mail602"), Slow);
        agent.terminate();
        QVERIFY(agent.waitForFinished(Slow));
        QVERIFY2(out.contains("-OK- Inicializace Mail602"), out.constData());
    }

    // The two Debian packages: their metadata and dependencies, their files, the service
    // package's maintainer scripts, programs that start from the unpacked tree, a service
    // program without the desktop's libraries, and lintian's verdict.
    void debianPackages()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            QSKIP("dpkg-deb is not installed");
        QTemporaryDir dir;
        const Run cpack =
            run(QStringLiteral(CPACK_COMMAND_PATH),
                {QStringLiteral("--config"), QStringLiteral(SARVIK_BUILD_DIR "/CPackConfig.cmake"),
                 QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), dir.path()});
        QVERIFY2(cpack.exitCode == 0, cpack.out + cpack.err);
        QStringList debs = QDir(dir.path()).entryList({QStringLiteral("*.deb")});
        QCOMPARE(debs.size(), 2);
        const QString service = dir.filePath(debs.filter(QStringLiteral("sarvik-agent_")).value(0));
        const QString window =
            dir.filePath(debs.filter(QStringLiteral("sarvik-agent-gui_")).value(0));

        QCOMPARE(field(service, "Package"), QByteArray("sarvik-agent"));
        QCOMPARE(field(window, "Package"), QByteArray("sarvik-agent-gui"));
        for (const QString& deb : {service, window}) {
            QCOMPARE(field(deb, "Version"), Version);
            QCOMPARE(field(deb, "Maintainer"),
                     QByteArray("Sarvik Agent developers <dev@sarvik-agent.org>"));
        }

        // The service package needs Qt's core, network and serial port libraries and no GUI
        // library; the window package needs its widgets and exactly this service package.
        const QByteArray serviceDepends = field(service, "Depends");
        for (const char* library :
             {"libc6", "libqt6core6", "libqt6network6", "libqt6serialport6", "libstdc++6"})
            QVERIFY2(serviceDepends.contains(library), serviceDepends.constData());
        for (const char* library :
             {"libqt6gui6", "libqt6widgets6", "libqt6opengl6", "libgl", "libx11", "libxcb"})
            QVERIFY2(!serviceDepends.contains(library), serviceDepends.constData());
        const QByteArray windowDepends = field(window, "Depends");
        QVERIFY2(windowDepends.contains("sarvik-agent (= " + Version + ")"),
                 windowDepends.constData());
        QVERIFY2(windowDepends.contains("libqt6widgets6"), windowDepends.constData());

        QStringList expected = underUsr(serviceFiles()) << QStringLiteral("etc/sarvik/Agent.ini")
                                                        << QStringLiteral("etc/sarvik/mail.ini");
        expected.sort();
        QCOMPARE(debFiles(service), expected);
        expected = underUsr(windowFiles());
        expected.sort();
        QCOMPARE(debFiles(window), expected);

        // The configuration is a conffile, the maintainer scripts are executable.
        const QString control = dir.filePath(QStringLiteral("control"));
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), service, control}).exitCode,
                 0);
        QFile conffiles(control + QStringLiteral("/conffiles"));
        QVERIFY(conffiles.open(QIODevice::ReadOnly));
        QCOMPARE(conffiles.readAll().trimmed(),
                 QByteArray("/etc/sarvik/Agent.ini\n/etc/sarvik/mail.ini"));
        for (const char* script : {"postinst", "prerm", "postrm"})
            QVERIFY(QFileInfo(control + u'/' + QLatin1String(script)).isExecutable());

        // The unpacked programs start; the unit runs the service program.
        const QString tree = dir.filePath(QStringLiteral("tree"));
        for (const QString& deb : {service, window})
            QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, tree}).exitCode,
                     0);
        for (const char* program : {"sarvik-agentd", "sarvik-agent", "sarvik-query"}) {
            const Run version = run(tree + QStringLiteral("/usr/bin/") + QLatin1String(program),
                                    {QStringLiteral("--version")});
            QCOMPARE(version.exitCode, 0);
            QCOMPARE(version.out.trimmed(), QByteArray(program) + ' ' + Version);
        }
        QFile unit(tree + QStringLiteral("/usr/lib/systemd/system/sarvik-agent.service"));
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QByteArray unitText = unit.readAll();
        QVERIFY(unitText.contains("\nType=notify\n"));
        QVERIFY(unitText.contains(
            "\nExecStart=/usr/bin/sarvik-agentd --config /etc/sarvik/Agent.ini\n"));
        QVERIFY(unitText.contains("\nUser=sarvik\n"));

        // The desktop entry starts the window program on the user's own configuration,
        // which its first start makes from the example in the window package.
        QFile entry(tree + QStringLiteral("/usr/share/applications/sarvik-agent.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QStringList exec = QString::fromUtf8(entry.readAll())
                               .split(u'\n')
                               .filter(QRegularExpression(QStringLiteral("^Exec=")));
        QCOMPARE(exec.size(), 1);
        exec = exec.first().mid(5).split(u' ');
        QCOMPARE(exec.takeFirst(), QStringLiteral("sarvik-agent"));
        QTemporaryDir home;
        QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
        desktop.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        QProcess gui;
        gui.setProcessEnvironment(desktop);
        QByteArray windowOut;
        QObject::connect(&gui, &QProcess::readyReadStandardOutput,
                         [&] { windowOut += gui.readAllStandardOutput(); });
        // Headless, so that the log is on standard output; the file is the window's.
        gui.start(tree + QStringLiteral("/usr/bin/sarvik-agent"),
                  exec + QStringList{QStringLiteral("--headless"), QStringLiteral("--listen-port"),
                                     QStringLiteral("0"), QStringLiteral("--mail-library"),
                                     home.filePath(QStringLiteral("none.so"))});
        QVERIFY(gui.waitForStarted(Slow));
        QTRY_VERIFY_WITH_TIMEOUT(windowOut.contains("Mail602"), Slow);
        gui.terminate();
        QVERIFY(gui.waitForFinished(Slow));
        const QString userFile = home.filePath(QStringLiteral("sarvik/Agent.ini"));
        // The program finds its folder through the system, which names it canonically.
        const QString example =
            QFileInfo(tree + QStringLiteral("/usr/share/sarvik-agent/Agent.ini"))
                .canonicalFilePath();
        QVERIFY2(windowOut.contains("-OK- Vytvořen soubor nastavení " + userFile.toUtf8() +
                                    " podle vzoru " + example.toUtf8()),
                 windowOut.constData());
        QFile made(userFile);
        QFile shipped(example);
        QVERIFY(made.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
        QCOMPARE(made.readAll(), shipped.readAll());

        // The service program's own needed libraries are Qt's core, network, serial port and
        // HTTP server (the status endpoint; it needs only core, network and web sockets) (besides
        // the C and C++ run time and libsystemd), and nothing it loads, directly or through them,
        // belongs to the desktop.
        const QString daemon = tree + QStringLiteral("/usr/bin/sarvik-agentd");
        const Run elf = run(QStringLiteral("readelf"), {QStringLiteral("-d"), daemon});
        QCOMPARE(elf.exitCode, 0);
        QStringList qtLibraries;
        for (const QByteArray& line : elf.out.split('\n'))
            if (line.contains("(NEEDED)") && line.contains("libQt6"))
                qtLibraries << QString::fromLatin1(line.mid(line.indexOf('[') + 1).chopped(1));
        qtLibraries.sort();
        QCOMPARE(qtLibraries, (QStringList{QStringLiteral("libQt6Core.so.6"),
                                           QStringLiteral("libQt6HttpServer.so.6"),
                                           QStringLiteral("libQt6Network.so.6"),
                                           QStringLiteral("libQt6SerialPort.so.6")}));
        const Run ldd = run(QStringLiteral("ldd"), {daemon});
        QCOMPARE(ldd.exitCode, 0);
        QVERIFY2(!QString::fromLocal8Bit(ldd.out).contains(DesktopLibrary), ldd.out.constData());

        // Debian's own checker finds no error and no warning (informational notes are
        // allowed) in either package.
        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
            QSKIP("lintian is not installed");
        const Run lintian = run(QStringLiteral("lintian"),
                                {QStringLiteral("--fail-on"), QStringLiteral("error,warning"),
                                 QStringLiteral("--no-tag-display-limit"), service, window});
        QVERIFY2(lintian.exitCode == 0, lintian.out + lintian.err);
        QVERIFY2(!lintian.out.contains("\nE: ") && !lintian.out.startsWith("E: ") &&
                     !lintian.out.contains("\nW: ") && !lintian.out.startsWith("W: "),
                 lintian.out.constData());
    }

    // The changelog's latest entry is the version being packaged, so that a new version
    // cannot leave without its entry.
    void changelogNamesThisVersion()
    {
        QFile changelog(QStringLiteral(SARVIK_SOURCE_DIR "/packaging/debian/changelog"));
        QVERIFY(changelog.open(QIODevice::ReadOnly));
        QCOMPARE(changelog.readLine().trimmed(),
                 "sarvik-agent (" + Version + ") unstable; urgency=medium");
    }
};

QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
