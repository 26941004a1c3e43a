#pragma once

#include "core/mailsettings.h"
#include "ui/settingsdialog.h"

class ByteLineEdit;
class QGroupBox;
class QLabel;
class QPushButton;

// The mail settings: the configuration path, the working directory (each with a button
// that opens the directory picker), the user and the password (shown as "*"). The
// caller applies values() when the dialog is accepted; the dialog stores nothing.
class TFSetM602 : public SettingsDialog
{
    Q_OBJECT
public:
    TFSetM602(const MailSettings& settings, QWidget* parent);

    // The settings as edited; fields the user left alone come back byte for byte.
    MailSettings values() const;

    QLabel* Label1 = nullptr;
    ByteLineEdit* MaskEdit1 = nullptr; // CestaKeKonfiguraciMail602
    QPushButton* BitBtn3 = nullptr;
    QLabel* Label2 = nullptr;
    ByteLineEdit* MaskEdit2 = nullptr; // CestaKPracovnimuAdresari
    QPushButton* BitBtn4 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    ByteLineEdit* MaskEdit3 = nullptr; // Uzivatel
    QLabel* Label4 = nullptr;
    ByteLineEdit* MaskEdit4 = nullptr; // Heslo
    QPushButton* BitBtn2 = nullptr;    // OK
    QPushButton* BitBtn1 = nullptr;    // Zrušit

private:
    // Opens the picker at the edit's text; its OK puts the chosen path into the edit.
    void browse(ByteLineEdit* edit);

    MailSettings m_settings;
};
