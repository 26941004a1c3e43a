#pragma once

// The engine in this process on a configuration file of the test's own, with its log
// lines (without their time) and the errors it reports recorded. Header-only.

#include "agent/agent.h"
#include "core/errorreporter.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace sarvik::test {

struct AgentOnIni
{
    QTemporaryDir dir;
    QString iniPath = dir.filePath(QStringLiteral("Agent.ini"));
    QStringList lines;
    QStringList errors;
    std::unique_ptr<Agent> agent;

    AgentOnIni() = default;
    AgentOnIni(const AgentOnIni&) = delete;
    AgentOnIni& operator=(const AgentOnIni&) = delete;
    // A derived fixture that owns the far end of the agent's port resets agent in its own
    // destructor, so that the shutdown still finds the line up.
    ~AgentOnIni()
    {
        agent.reset(); // its shutdown still logs into lines
        ErrorReporter::setSink({});
    }

    void writeIni(const QByteArray& bytes) const
    {
        QFile file(iniPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    // The engine's options on iniPath: listening on an ephemeral port, without a mail
    // library unless one is named.
    AgentOptions options(const QString& mailLibrary = {}) const
    {
        AgentOptions made;
        made.configPath = iniPath;
        made.listenPort = 0;
        made.mailLibrary = mailLibrary.isEmpty()
                               ? dir.filePath(QStringLiteral("no-such-library.so"))
                               : mailLibrary;
        return made;
    }

    // Creates the engine on options(mailLibrary), its log lines and reported errors
    // recorded.
    void createAgent(const QString& mailLibrary = {})
    {
        agent = std::make_unique<Agent>(options(mailLibrary));
        QObject::connect(&agent->log(), &EventLog::lineWritten,
                         [this](const QString& l) { lines << l.mid(10); });
        ErrorReporter::setSink([this](const QString& m) { errors << m; });
    }
};

} // namespace sarvik::test
