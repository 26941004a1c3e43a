#pragma once

// A real IMAP server for the tests: Dovecot from Debian's packages, started on an
// ephemeral loopback port with a configuration the test writes into a temporary folder
// (its own base_dir, mail under the folder, a passwd-file of users, a master user "agent"
// who logs in as any user with "<user>*agent", TLS on a certificate made here with
// openssl), and stopped at the end. Every user's folders are also open to every login
// as shared/<user>/<folder> (a shared namespace without access rules, flags shared
// with the owner). Mail is put in, read, moved and deleted through libcurl's IMAP, as a
// mail client would.
//
// As root (CI), Dovecot's own users run its processes (dovenull for the login processes,
// dovecot for the rest and for the mail); as a normal user every process runs as that user.
//
// No test macros inside, so that the benchmark can use it too: start() answers false with
// the reason in error().

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <curl/curl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

class DovecotServer
{
public:
    static constexpr const char* MasterUser = "agent";
    static constexpr const char* MasterPassword = "agent-secret";

    DovecotServer()
    {
        m_dir.setAutoRemove(true);
        // Dovecot's own users must reach the folder when the test runs as root.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther);
    }
    ~DovecotServer() { stop(); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    quint16 port() const { return m_port; }
    QString caFile() const { return path(QStringLiteral("cert.pem")); }
    QString url() const { return QStringLiteral("imap://127.0.0.1:%1").arg(m_port); }
    QString log() const
    {
        QFile f(path(QStringLiteral("dovecot.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    const QString& error() const { return m_error; }

    // Users with their passwords; added before start() or while running (Dovecot reads
    // the file again when it changes).
    void addUser(const QString& user, const QString& password = QStringLiteral("secret"))
    {
        QFile f(path(QStringLiteral("passwd")));
        if (f.open(QIODevice::Append))
            f.write(QStringLiteral("%1:{PLAIN}%2\n").arg(user, password).toUtf8());
    }

    // Writes the configuration (once), starts Dovecot and waits until it accepts.
    bool start()
    {
        if (m_port == 0 && !configure())
            return false;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Its own process group, so that stop() ends the sessions too: Dovecot's mail
        // processes outlive the master and keep serving their connections.
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.start(QStringLiteral("dovecot"),
                        {QStringLiteral("-F"), QStringLiteral("-c"), path("dovecot.conf")});
        if (!m_process.waitForStarted(10000))
            return fail(QStringLiteral("dovecot does not start"));
        QElapsedTimer waited;
        waited.start();
        while (!accepts()) {
            if (waited.elapsed() > 15000 || m_process.state() == QProcess::NotRunning)
                return fail(QStringLiteral("dovecot does not answer: ") + log() +
                            QString::fromLocal8Bit(m_process.readAll()));
            QThread::msleep(50);
        }
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        const pid_t group = pid_t(m_process.processId());
        ::kill(-group, SIGTERM);
        if (!m_process.waitForFinished(15000))
            ::kill(-group, SIGKILL);
        m_process.waitForFinished(5000);
        ::kill(-group, SIGKILL); // sessions that are still there
    }

    // ---- a mail client's doings, as user (through the master login) ----------------

    // Puts a message into the folder, unseen; answers its UID (0 on failure).
    quint32 append(const QString& user, const QString& folder, const QByteArray& message)
    {
        const auto status = command(user, "STATUS " + quoted(folder) + " (UIDNEXT)");
        const qsizetype at = status.indexOf("UIDNEXT ");
        if (at < 0)
            return 0;
        const quint32 uid = status.mid(at + 8).split(')').first().toUInt();
        // libcurl's APPEND sets \Seen; a message that just arrived has not been read.
        CURL* curl = handle(user, "/" + QUrl::toPercentEncoding(folder, "/"));
        Upload upload{message, 0};
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Upload::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK)
            return 0;
        select(user, folder, "UID STORE " + QByteArray::number(uid) + " -FLAGS (\\Seen)");
        return uid;
    }

    // Puts many messages into the folder over one connection, unseen; false when one
    // was refused.
    bool appendMany(const QString& user, const QString& folder, const QList<QByteArray>& messages)
    {
        const auto status = command(user, "STATUS " + quoted(folder) + " (UIDNEXT)");
        const qsizetype at = status.indexOf("UIDNEXT ");
        if (at < 0)
            return false;
        const QByteArray first = status.mid(at + 8).split(')').first();
        CURL* curl = handle(user, "/" + QUrl::toPercentEncoding(folder, "/"));
        bool ok = true;
        for (const QByteArray& message : messages) {
            Upload upload{message, 0};
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Upload::read);
            curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
            ok = ok && curl_easy_perform(curl) == CURLE_OK;
        }
        curl_easy_cleanup(curl);
        return ok && !select(user, folder, "UID STORE " + first + ":* -FLAGS (\\Seen)")
                          .startsWith("failed");
    }

    // A command in the selected folder (UID STORE, UID MOVE, EXPUNGE ...); its untagged
    // responses, or "failed: ..." when it was refused.
    QByteArray select(const QString& user, const QString& folder, const QByteArray& command)
    {
        return run(user, "/" + QUrl::toPercentEncoding(folder, "/"), command);
    }
    // A command without a selected folder (CREATE, DELETE, STATUS ...).
    QByteArray command(const QString& user, const QByteArray& command)
    {
        return run(user, "/", command);
    }

    static QByteArray quoted(const QString& folder) { return '"' + folder.toUtf8() + '"'; }

private:
    struct Upload
    {
        QByteArray data;
        qsizetype pos;
        static size_t read(char* buffer, size_t size, size_t count, void* self)
        {
            auto* u = static_cast<Upload*>(self);
            const size_t n = std::min(size * count, size_t(u->data.size() - u->pos));
            memcpy(buffer, u->data.constData() + u->pos, n);
            u->pos += qsizetype(n);
            return n;
        }
    };

    static size_t collect(char* data, size_t size, size_t count, void* out)
    {
        static_cast<QByteArray*>(out)->append(data, qsizetype(size * count));
        return size * count;
    }

    CURL* handle(const QString& user, const QByteArray& path) const
    {
        CURL* curl = curl_easy_init();
        const QByteArray url = this->url().toUtf8() + path;
        const QByteArray login = user.toUtf8() + '*' + MasterUser;
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, MasterPassword);
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile().toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        return curl;
    }

    QByteArray run(const QString& user, const QByteArray& path, const QByteArray& command)
    {
        CURL* curl = handle(user, path);
        QByteArray out;
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command.constData());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DovecotServer::collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        return rc == CURLE_OK ? out : QByteArray("failed: ") + curl_easy_strerror(rc);
    }

    bool accepts() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        return probe.waitForConnected(200) && probe.waitForReadyRead(1000) &&
               probe.readAll().startsWith("* OK");
    }

    bool fail(const QString& why)
    {
        m_error = why;
        return false;
    }

    bool configure()
    {
        {
            QTcpServer finder; // an ephemeral port that was free a moment ago
            if (!finder.listen(QHostAddress::LocalHost, 0))
                return fail(QStringLiteral("no free port"));
            m_port = finder.serverPort();
        }
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                       "-keyout", path("key.pem"), "-out", caFile()});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return fail(QStringLiteral("openssl could not make the certificate"));

        const bool root = ::geteuid() == 0;
        const passwd* self = ::getpwuid(::geteuid());
        if (!self)
            return fail(QStringLiteral("who am I?"));
        const QString me = QString::fromLocal8Bit(self->pw_name);
        const group* myGroup = ::getgrgid(::getegid());
        const QString internalUser = root ? QStringLiteral("dovecot") : me;
        const QString loginUser = root ? QStringLiteral("dovenull") : me;
        const QString mailUser = root ? QStringLiteral("dovecot") : me;
        const QString mailGroup = root ? QStringLiteral("dovecot")
                                       : QString::fromLocal8Bit(myGroup ? myGroup->gr_name : "");
        const passwd* mailOwner = ::getpwnam(mailUser.toLocal8Bit().constData());
        if (!mailOwner)
            return fail(QStringLiteral("the user for the mail does not exist"));

        QDir(m_dir.path()).mkpath("mail");
        QDir(m_dir.path()).mkpath("state");
        if (::chown(path("mail").toLocal8Bit().constData(), mailOwner->pw_uid, mailOwner->pw_gid) !=
            0)
            return fail(QStringLiteral("the mail folder cannot be handed over"));

        QFile masters(path("masters"));
        if (!masters.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write ") + masters.fileName());
        masters.write(QStringLiteral("%1:{PLAIN}%2\n").arg(MasterUser, MasterPassword).toUtf8());
        QFile passwd(path("passwd"));
        if (!passwd.open(QIODevice::Append)) // users may have been added before
            return fail(QStringLiteral("cannot write ") + passwd.fileName());

        const QString conf = QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
log_path = %1/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <%1/cert.pem
ssl_key = <%1/key.pem
ssl_dh =
disable_plaintext_auth = no
auth_failure_delay = 0
login_trusted_networks = 127.0.0.0/8
mail_location = maildir:%1/mail/%u:LAYOUT=fs
first_valid_uid = %2
last_valid_uid = 0
default_internal_user = %3
default_internal_group = %6
default_login_user = %4
auth_master_user_separator = *
namespace inbox {
  inbox = yes
  separator = /
}
namespace shared {
  type = shared
  separator = /
  prefix = shared/%%u/
  location = maildir:%1/mail/%%u:LAYOUT=fs
  subscriptions = no
  list = children
}
passdb {
  driver = passwd-file
  master = yes
  args = scheme=PLAIN %1/masters
  pass = yes
}
passdb {
  driver = passwd-file
  args = scheme=PLAIN %1/passwd
}
userdb {
  driver = static
  args = uid=%5 gid=%6 home=%1/mail/%u
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = %7
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
service stats {
  chroot =
}
)")
                                 .arg(m_dir.path())
                                 .arg(mailOwner->pw_uid)
                                 .arg(internalUser, loginUser, mailUser, mailGroup)
                                 .arg(m_port);
        QFile file(path("dovecot.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) != conf.toUtf8().size())
            return fail(QStringLiteral("cannot write ") + file.fileName());
        return true;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
