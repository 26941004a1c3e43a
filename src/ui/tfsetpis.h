#pragma once

#include "core/logswitches.h"
#include "ui/settingsdialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

// Six of the seven log switches as check boxes, serial traffic on the left and TCP/IP
// traffic on the right. Extent is not offered: values() hands it back as it came. The
// caller applies values() when the dialog is accepted; the dialog stores nothing.
class TFSetPis : public SettingsDialog
{
    Q_OBJECT
public:
    TFSetPis(const LogSwitches& switches, QWidget* parent);

    LogSwitches values() const;

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;       // "Sériová komunikace:"
    QLabel* Label2 = nullptr;       // "Komunikace TCP/IP:"
    QCheckBox* CheckBox1 = nullptr; // Com_In
    QCheckBox* CheckBox2 = nullptr; // Com_Out
    QCheckBox* CheckBox3 = nullptr; // TCP/IP_In
    QCheckBox* CheckBox4 = nullptr; // TCP/IP_Out
    QCheckBox* CheckBox5 = nullptr; // Com_LocOut
    QCheckBox* CheckBox6 = nullptr; // Com_PureIn
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Zrušit

private:
    LogSwitches m_switches;
};
