#include "agent/configfromtemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ConfigFromTemplate ConfigFromTemplate::make(const QString& path, const QString& templatePath)
{
    ConfigFromTemplate result;
    if (templatePath.isEmpty() || QFileInfo::exists(path))
        return result;
    result.outcome = Outcome::Failed;
    if (!QFileInfo(templatePath).isFile()) {
        result.reason =
            QStringLiteral("vzor %1 neexistuje").arg(QDir::toNativeSeparators(templatePath));
        return result;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        result.reason =
            QStringLiteral("složku %1 nelze vytvořit").arg(QDir::toNativeSeparators(folder));
        return result;
    }
    // A copy never replaces a file: one that appeared meanwhile (a second agent starting at
    // the same moment) is left as it is and used.
    QFile source(templatePath);
    if (!source.copy(path)) {
        if (QFileInfo::exists(path)) {
            result.outcome = Outcome::Untouched;
            return result;
        }
        result.reason = QStringLiteral("kopie se nezdařila (%1)").arg(source.errorString());
        return result;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    result.outcome = Outcome::Made;
    return result;
}
