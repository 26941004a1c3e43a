#pragma once

// A real SMTP server for the tests (tests/common/mailserver.py: Debian's aiosmtpd, run
// by Debian's own Python) on an ephemeral loopback port, with a certificate made by
// openssl for STARTTLS and TLS from the start, and a login for AUTH. What it accepts is
// read back as the JSON records the script writes, one per message.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

class TestMailServer
{
public:
    struct Options
    {
        bool tls = true;          // STARTTLS on the plain port, or TLS from the start
        bool implicitTls = false; // TLS from the start (smtps://)
        QString user;             // empty: no authentication asked for
        QString password;
        QStringList refuse; // recipients starting with these get 550
        quint16 port = 0;   // 0: an ephemeral port
    };

    // folder holds the certificate, the key and the received messages.
    explicit TestMailServer(const QString& folder) : m_folder(folder)
    {
        QDir().mkpath(receivedFolder());
    }
    ~TestMailServer() { stop(); }

    QString receivedFolder() const { return m_folder + QStringLiteral("/received"); }
    QString certificate() const { return m_folder + QStringLiteral("/cert.pem"); }
    quint16 port() const { return m_port; }

    // A self-signed certificate for 127.0.0.1 and localhost, which is its own CA file.
    bool makeCertificate()
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), m_folder + QStringLiteral("/key.pem"),
                       QStringLiteral("-out"), certificate(), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
        return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
    }

    // Starts the server and waits until it listens.
    bool start(const Options& options)
    {
        stop();
        QStringList args{QStringLiteral(SARVIK_SOURCE_DIR "/tests/common/mailserver.py"),
                         receivedFolder(), QStringLiteral("--port"), QString::number(options.port)};
        if (options.tls)
            args << QStringLiteral("--cert") << certificate() << QStringLiteral("--key")
                 << m_folder + QStringLiteral("/key.pem");
        if (options.implicitTls)
            args << QStringLiteral("--implicit-tls");
        if (!options.user.isEmpty())
            args << QStringLiteral("--user") << options.user << QStringLiteral("--password")
                 << options.password;
        for (const QString& prefix : options.refuse)
            args << QStringLiteral("--refuse") << prefix;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's Python, which has Debian's modules (a Python on PATH may not).
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray output;
        while (!output.contains('\n')) {
            if (!m_process.waitForReadyRead(20000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        const QList<QByteArray> words = output.trimmed().split(' ');
        m_port = words.size() == 2 && words[0] == "PORT" ? quint16(words[1].toUInt()) : 0;
        return m_port != 0;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    // The messages accepted so far, in the order they came.
    QList<QJsonObject> received() const
    {
        QList<QJsonObject> messages;
        const QDir dir(receivedFolder());
        for (const QString& name :
             dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                messages << QJsonDocument::fromJson(file.readAll()).object();
        }
        return messages;
    }

    // A header of a received message, as the reader decoded it.
    static QString header(const QJsonObject& message, const QString& name)
    {
        for (const QJsonValue& pair : message.value(QStringLiteral("headers")).toArray())
            if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.toArray().at(1).toString();
        return {};
    }

    // A loopback port where nothing listens (for a server that is down).
    static quint16 unusedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private:
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};
