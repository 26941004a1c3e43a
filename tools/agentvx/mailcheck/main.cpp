// sarvik-mailcheck: tells an administrator whether the agent's mail reaches the
// configured servers. It reads the mail library's settings as the agent hands them over
// ([M602] of Agent.ini: the configuration path, the user, the password, the working
// folder) and runs every step of the library's way to the servers, printing each in
// Czech. Exit status 0 only when every step worked.
#include "core/agentsettings.h"
#include "core/inifile.h"
#include "core/windows1250.h"
#include "mailcheck/mailcheck.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

// Printed to stdout for -h or --help with exit code 0, and to stderr for a bad option with exit
// code 2. The default Agent.ini path is joined in by literal concatenation, so
// SARVIK_DEFAULT_AGENT_INI must expand to a string literal.
const char* const usage =
    "Použití: sarvik-mailcheck [KONFIGURACE] [--agent-config Agent.ini] [--to ADRESA]\n"
    "\n"
    "Ověří cestu pošty agenta k serverům: překlad jména, spojení, TLS a certifikát,\n"
    "přihlášení, zkušební zprávu na ADRESU (jen s --to) a frontu zpráv; se serverem\n"
    "IMAP vypíše pro každou linku nalezenou složku a nepřečtené zprávy podle druhu.\n"
    "KONFIGURACE je soubor pošty (výchozí: CestaKeKonfiguraciMail602 z Agent.ini);\n"
    "jméno, heslo a pracovní adresář se berou z oddílu [M602] souboru Agent.ini\n"
    "(výchozí: " SARVIK_DEFAULT_AGENT_INI ").\n"
    "Návratový kód 0: vše funguje; 1: některý krok selhal; 2: chybné volby.\n";

// Agent.ini values come as Windows-1250 bytes, while MailCheckInput holds UTF-8.
QByteArray utf8(const QByteArray& cp1250)
{
    return fromWindows1250(cp1250).toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString agentIni = QStringLiteral(SARVIK_DEFAULT_AGENT_INI);
    QString config;
    QString recipient;
    // mid(1) drops the program name.
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option that needs a value but comes last falls to the final else, so a lone "--to"
        // prints the usage and exits with 2. So does a second positional argument. A repeated
        // option keeps its last value.
        if ((a == QLatin1String("--agent-config") || a == QLatin1String("--to")) &&
            i + 1 < args.size()) {
            (a == QLatin1String("--to") ? recipient : agentIni) = args[++i];
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return 0;
        } else if (!a.startsWith(QLatin1Char('-')) && config.isEmpty()) {
            config = a;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }

    agentvx::MailCheckInput input;
    // Without Agent.ini the check still runs if a configuration is given on the command line, with
    // an empty user, password and working folder.
    IniFile ini(agentIni);
    if (ini.exists()) {
        const MailSettings mail = readAgentSettings(ini).mail.normalised();
        input.configPath = utf8(mail.CestaKeKonfiguraciMail602).toStdString();
        input.user = utf8(mail.Uzivatel).toStdString();
        input.password = utf8(mail.Heslo).toStdString();
        input.workDir = utf8(mail.CestaKPracovnimuAdresari).toStdString();
        std::printf("Nastavení agenta: %s\n", qPrintable(agentIni));
    } else {
        std::printf("Nastavení agenta %s nenalezeno: bez jména, hesla a pracovního adresáře\n",
                    qPrintable(agentIni));
    }
    // A configuration given on the command line wins over Agent.ini. QFile::encodeName uses the
    // local 8-bit file name encoding, not the UTF-8 conversion applied to the Agent.ini values.
    if (!config.isEmpty())
        input.configPath = QFile::encodeName(config).toStdString();
    if (input.configPath.empty()) {
        std::fputs("Konfigurace pošty není zadána ani v Agent.ini "
                   "([M602] CestaKeKonfiguraciMail602)\n",
                   stdout);
        // Exits with 1 rather than 2, so a missing configuration counts as a failed step, not as a
        // bad option.
        return 1;
    }
    // QString::toStdString yields UTF-8, matching the other fields.
    input.testRecipient = recipient.toStdString();
    const bool works = agentvx::runMailCheck(input, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        // Flushing after each line shows progress while slow network steps are still running.
        std::fflush(stdout);
    });
    std::printf(works ? "Vše funguje.\n" : "Něco nefunguje: viz řádky [CHYBA].\n");
    return works ? 0 : 1;
}
