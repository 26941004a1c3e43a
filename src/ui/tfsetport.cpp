/*
 * Builds the serial port dialog: a single drop-down list, filled and preselected from PortChoice,
 * with OK and Zrušit. values() turns the chosen index back into port text through the same
 * PortChoice. presentDevices() lists the system's serial devices.
 */
#include "ui/tfsetport.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

TFSetPort::TFSetPort(const PortChoice& choice, QWidget* parent)
    : SettingsDialog(PortHelp, QStringLiteral("Volba sériového portu"), parent), m_choice(choice)
{
    setObjectName(QStringLiteral("FSetPort"));

    Label1 = new QLabel(QStringLiteral("Port:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // The list widens to fit its longest entry instead of cutting long device paths.
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ComboBox1->addItems(choice.entries());
    ComboBox1->setCurrentIndex(choice.initialIndex());
    Label1->setBuddy(ComboBox1);

    BitBtn1 = makeOkButton(QStringLiteral("BitBtn1"));
    BitBtn2 = makeCancelButton(QStringLiteral("BitBtn2"));

    auto* port = new QHBoxLayout;
    port->addWidget(Label1);
    port->addWidget(ComboBox1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(port);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(260);

    setTabChain({ComboBox1, BitBtn1, BitBtn2});
}

QString TFSetPort::values() const
{
    // The kept PortChoice, not the text shown in the list, decides what the index means.
    return m_choice.portTextFor(ComboBox1->currentIndex());
}

QStringList TFSetPort::presentDevices()
{
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices << info.systemLocation();
    // The sort compares text, so "/dev/ttyS10" comes before "/dev/ttyS2".
    devices.sort();
    return devices;
}
