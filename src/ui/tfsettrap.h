#pragma once

#include "core/mailsettings.h"
#include "ui/settingsdialog.h"

class ByteLineEdit;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

// The agent's own two status messages: recipient, address type and subject in the
// "Adresát" frame, and the texts for an outage (red) and for the restoration (green).
// The caller applies values() when the dialog is accepted; the dialog stores nothing.
class TFSetTrap : public SettingsDialog
{
    Q_OBJECT
public:
    TFSetTrap(const TrapSettings& settings, QWidget* parent);

    // The settings as edited. With no address type chosen (the stored code is one the
    // list does not offer, such as "F"), the stored code is kept.
    TrapSettings values() const;

    // The address types offered, in the list's order, with their codes.
    struct AddressTypeItem
    {
        const char* caption;
        uint8_t code;
    };
    static const AddressTypeItem AddressTypes[6];

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    ByteLineEdit* MaskEdit3 = nullptr; // AdresaPrijemce
    QLabel* Label4 = nullptr;
    QComboBox* ComboBox1 = nullptr; // TypAdresyPrijemce
    QLabel* Label6 = nullptr;
    ByteLineEdit* MaskEdit4 = nullptr; // Subject
    QLabel* Label2 = nullptr;
    ByteLineEdit* MaskEdit2 = nullptr; // ZpravaComOff
    QLabel* Label1 = nullptr;
    ByteLineEdit* MaskEdit1 = nullptr; // ZpravaComOn
    QPushButton* BitBtn2 = nullptr;    // OK
    QPushButton* BitBtn1 = nullptr;    // Zrušit

private:
    TrapSettings m_settings;
};
