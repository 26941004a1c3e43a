#pragma once

#include "ui/portchoice.h"
#include "ui/settingsdialog.h"

class QComboBox;
class QLabel;
class QPushButton;

// The serial port: a drop-down list of the entries PortChoice offers for the port text
// in force. The caller hands values() (the port text) to the engine when the dialog is accepted.
class TFSetPort : public SettingsDialog
{
    Q_OBJECT
public:
    TFSetPort(const PortChoice& choice, QWidget* parent);

    // The port text for the entry chosen.
    QString values() const;

    // The serial devices present on this machine, as paths.
    static QStringList presentDevices();

    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Zrušit

private:
    PortChoice m_choice;
};
