// The window over an engine on a thread of its own, as the window program runs them: what
// the engine writes on its thread reaches the window's, what the window asks of the engine
// runs on the engine's, and the relay answers while the window's thread is held up.

#include "agent/agent.h"
#include "app/enginethread.h"
#include "common/agentonini.h"
#include "common/pty.h"
#include "core/errorreporter.h"
#include "data/extensiontable.h"
#include "data/requestbuilder.h"
#include "link/framecodec.h"
#include "mail/agentvxdouble.h"
#include "traytesting.h"
#include "ui/settingsmenu.h"
#include "ui/tform1.h"
#include "ui/tfsetpis.h"
#include "ui/trayicon.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using sarvik::test::openTrayMenuAt;
using sarvik::test::Pty;
using sarvik::test::simulateTray;

namespace {
constexpr int Slow = 15000;

// The window program's arrangement on a configuration file of the test's own (%PORT% is
// the device of a pseudo-terminal pair): the engine built on its thread, the window on
// this one, the engine started, the window shown. The notification area is simulated.
struct Program : sarvik::test::AgentOnIni
{
    Pty pty;
    std::unique_ptr<EngineThread> engine;
    std::unique_ptr<TForm1> form;

    explicit Program(const QByteArray& ini, const QString& mailLibrary = {})
    {
        if (!ini.isNull())
            writeIni(QByteArray(ini).replace("%PORT%", pty.slavePath().toLocal8Bit()));
        engine = std::make_unique<EngineThread>(options(mailLibrary));
        form = std::make_unique<TForm1>(engine->agent());
        simulateTray(form->trayIcon(), [] { return true; });
        engine->begin();
        form->start();
    }
    ~Program()
    {
        end();
        form.reset();
        engine.reset();
    }
    // As the program ends: the engine's shutdown, then the window's steps.
    void end()
    {
        if (std::exchange(ended, true))
            return;
        engine->stop();
        form->FormDestroy();
    }
    bool ended = false;

    // Runs f on the engine's thread and waits for its answer: the test's way to look at
    // the engine or to act as it does.
    template <typename F> auto ask(F f)
    {
        decltype(f()) answer{};
        QMetaObject::invokeMethod(
            &engine->agent(), [&] { answer = f(); }, Qt::BlockingQueuedConnection);
        return answer;
    }

    bool listHas(const QString& text) const
    {
        return !form->ListBox1->findItems(text, Qt::MatchEndsWith).isEmpty();
    }
};

// One request over TCP to 127.0.0.1:port, made on a thread of its own; the reply's bytes,
// empty after a failure or 10 s of silence.
QByteArray askOverTcp(quint16 port, QByteArray request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray reply(64, '\0');
    ssize_t n = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), 0) == request.size())
        n = ::recv(fd, reply.data(), size_t(reply.size()), 0);
    ::close(fd);
    return n > 0 ? reply.left(n) : QByteArray();
}
} // namespace

class TstWindowEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    // The start line, a burst of lines and a status text written on the engine's thread
    // reach the list and the status line: the newest 300 lines, in their order.
    void theEngineLogReachesTheWindow()
    {
        Program p("[Set]\r\nPort=%PORT%:9600,N,8,1\r\n[Timer]\r\nInterval=0\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(p.listHas(QStringLiteral("Start Sarvik Agent ----")), Slow);
        p.ask([&] {
            for (int i = 1; i <= 700; ++i)
                p.engine->agent().log().WriteLog(QStringLiteral("<IP:"), QString::number(i));
            p.engine->agent().log().showPlainStatus(QStringLiteral("OnClientWrite"));
            return 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(p.listHas(QStringLiteral(" <IP: 700")), Slow);
        QCOMPARE(p.form->ListBox1->count(), 300);
        QVERIFY(p.form->ListBox1->item(0)->text().endsWith(QStringLiteral(" <IP: 401")));
        QTRY_COMPARE(p.form->StatusBar1->currentMessage(), QStringLiteral("OnClientWrite"));
    }

    // While the window's thread is held up (a long layout, a slow X server), a client's
    // request is still answered: here the busy reply, since the exchange has not answered
    // the agent's numbers query.
    void theRelayAnswersWhileTheWindowIsHeldUp()
    {
        Program p("[Set]\r\nPort=%PORT%:9600,N,8,1\r\n[Timer]\r\nMaxTick=600\r\n");
        const QByteArray query = encodeFrame(1, RequestBuilder::BuildNumbersQuery());
        QCOMPARE(p.pty.readMaster(query.size(), Slow), query);
        const quint16 port = p.ask([&] { return p.engine->agent().serverSocket().serverPort(); });

        auto reply =
            std::async(std::launch::async, askOverTcp, port, QByteArray("\x00\x05\x00", 3));
        // This thread waits without handling any event, as a window busy drawing does.
        QCOMPARE(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        QCOMPARE(reply.get(), QByteArray("\xff\x05", 2));
    }

    // A settings dialog shows the values in force on the engine, and OK puts the new ones
    // in force there and in the file.
    void aDialogReadsAndAppliesOnTheEngine()
    {
        Program p(
            "[Set]\r\nPort=%PORT%:9600,N,8,1\r\n[Timer]\r\nInterval=0\r\n[Log]\r\nCom_Out=1\r\n");
        SettingsMenu::openLogSettings(p.engine->agent(), p.form.get());
        TFSetPis* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = p.form->findChild<TFSetPis*>()) && dialog->isVisible(),
                                 Slow);
        QCheckBox* comOut = dialog->findChild<QCheckBox*>(QStringLiteral("CheckBox2"));
        QVERIFY(comOut);
        QVERIFY(comOut->isChecked());
        comOut->setChecked(false);
        dialog->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!p.ask([&] { return p.engine->agent().logSwitches().Com_Out; }),
                                 Slow);
        QFile file(p.iniPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Com_Out=0"));
    }

    // The missing-file warning of the engine's start and an error reported on the engine's
    // thread open their boxes on the window's.
    void boxesFromTheEngineOpenOnTheWindow()
    {
        Program p{QByteArray()}; // no configuration file
        QTRY_VERIFY_WITH_TIMEOUT(p.form->warningBox() && p.form->warningBox()->isVisible(), Slow);
        p.ask([] {
            ErrorReporter::report(QStringLiteral("Write error (Error: 5) "));
            return 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(p.form->errorBox() && p.form->errorBox()->isVisible(), Slow);
        QCOMPARE(p.form->errorBox()->text(), QStringLiteral("Write error (Error: 5) "));
        QCOMPARE(p.form->errorBox()->thread(), QThread::currentThread());
    }

    // "&Ukončit" from the tray menu, then the shutdown that the program runs: the engine's
    // (the reset packet reaches the exchange, the mail library is shut down, the end line
    // is written) and the window's (the icon is deleted, the log list emptied).
    void trayQuitRunsTheFullShutdown()
    {
        AgentvxDouble mail;
        QVERIFY(mail.isValid());
        // Interval 0: the agent never polls, so the reset packet is the only one.
        auto p = std::make_unique<Program>(
            "[Set]\r\nPort=%PORT%:9600,N,8,1\r\n[Timer]\r\nInterval=0\r\n", mail.path());
        QVERIFY(QTest::qWaitForWindowActive(p->form.get()));
        QTRY_VERIFY_WITH_TIMEOUT(p->ask([&] { return p->engine->agent().port().isOpen(); }), Slow);
        QSignalSpy quit(p->form.get(), &TForm1::quitRequested);
        p->ask([&] {
            mail.reset();
            return 0;
        });

        QTest::mouseClick(p->form->Button4, Qt::LeftButton);
        QMenu* menu = openTrayMenuAt(p->form->trayIcon(), QPoint(300, 300));
        QVERIFY(menu);
        QTest::keyClick(menu, Qt::Key_U);
        QTRY_COMPARE(quit.size(), 1);

        QStringList ends;
        QObject::connect(&p->engine->agent().log(), &EventLog::entryWritten, &p->engine->agent(),
                         [&ends](const QString&, const QString& text) { ends << text; });
        p->end();
        QCOMPARE(ends.value(ends.size() - 1), QStringLiteral("Konec Sarvik Agent ----"));
        QCOMPARE(p->pty.readMaster(-1, 2000),
                 encodeFrame(1, RequestBuilder::BuildMessagesWrite(ExtensionTable())));
        QVERIFY(mail.calls().contains("DeInicializaceVXKomunikace()"));
        QVERIFY(!p->engine->agent().port().isOpen());
        QVERIFY(!p->form->trayIcon().icon().isVisible());
        QCOMPARE(p->form->ListBox1->count(), 0);
    }
};

QTEST_MAIN(TstWindowEngine)
#include "tst_windowengine.moc"
