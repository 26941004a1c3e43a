#include "app/userconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString ExampleName = QStringLiteral("sarvik-agent/Agent.ini");

// The user's file.
QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/sarvik/Agent.ini");
}

// The example the window package installs: share/sarvik-agent/Agent.ini beside the
// program's bin folder, else in the system's data folders. When there is none, the path
// beside the program, so that the failure to make the user's file names where the example
// was looked for.
QString shippedExample()
{
    // The installed program's own share folder first, so that a package installed under
    // another prefix finds its own example rather than another installation's.
    const QString besideProgram = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                  QStringLiteral("/../share/") + ExampleName);
    if (QFileInfo(besideProgram).isFile())
        return besideProgram;
    const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, ExampleName);
    return found.isEmpty() ? besideProgram : found;
}

} // namespace

namespace UserConfig {

void apply(AgentOptions& options)
{
    if (!options.userConfig || !options.configPath.isEmpty())
        return;
    options.configPath = path();
    options.configTemplate = shippedExample();
}

} // namespace UserConfig
