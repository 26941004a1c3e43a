#pragma once

#include <QString>

// A configuration file that is made, when it does not exist, as a copy of a template: a
// desktop user's own file made from the example the package ships. An existing file is
// never touched. The copy is readable and writable by its owner alone, since the file
// keeps the mail password.
struct ConfigFromTemplate
{
    enum class Outcome {
        Untouched, // the file exists, or no template was named
        Made,      // the file was made from the template
        Failed     // the file does not exist and could not be made
    };

    Outcome outcome = Outcome::Untouched;
    QString reason; // Failed: why, in Czech

    static ConfigFromTemplate make(const QString& path, const QString& templatePath);
};
