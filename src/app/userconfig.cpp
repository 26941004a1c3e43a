#include "app/userconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace UserConfig {

namespace {
const QString ExampleName = QStringLiteral("sarvik-agent/Agent.ini");
}

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/sarvik/Agent.ini");
}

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

void apply(AgentOptions& options)
{
    if (!options.userConfig || !options.configPath.isEmpty())
        return;
    options.configPath = path();
    options.configTemplate = shippedExample();
}

} // namespace UserConfig
