/*
 * Builds the log settings dialog: six check boxes in one frame, then OK and Zrušit. Serial traffic
 * is on the left under a navy heading and TCP/IP traffic is on the right under another. Each box
 * starts from its switch in the LogSwitches passed in. The dialog keeps that value whole, and
 * values() returns it with only those six switches replaced from the boxes.
 */
#include "ui/tfsetpis.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QCheckBox* makeBox(const QString& name, const QString& caption, bool on, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setChecked(on);
    return box;
}

QLabel* makeHeading(const QString& name, const QString& caption, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    // Setting WindowText in the label's own palette colours only this heading's text.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0x80)); // navy
    label->setPalette(palette);
    return label;
}
} // namespace

TFSetPis::TFSetPis(const LogSwitches& switches, QWidget* parent)
    : SettingsDialog(LogHelp, QStringLiteral("Nastavení Logu"), parent), m_switches(switches)
{
    setObjectName(QStringLiteral("FSetPis"));

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label1 =
        makeHeading(QStringLiteral("Label1"), QStringLiteral("Sériová komunikace:"), GroupBox1);
    Label2 = makeHeading(QStringLiteral("Label2"), QStringLiteral("Komunikace TCP/IP:"), GroupBox1);
    CheckBox1 = makeBox(QStringLiteral("CheckBox1"), QStringLiteral("Příjmy dat"), switches.Com_In,
                        GroupBox1);
    CheckBox6 = makeBox(QStringLiteral("CheckBox6"), QStringLiteral("Příjmy prázdné"),
                        switches.Com_PureIn, GroupBox1);
    CheckBox2 = makeBox(QStringLiteral("CheckBox2"), QStringLiteral("Výstupy dat z TCP/IP"),
                        switches.Com_Out, GroupBox1);
    CheckBox5 = makeBox(QStringLiteral("CheckBox5"), QStringLiteral("Výstupy lokálních dat"),
                        switches.Com_LocOut, GroupBox1);
    CheckBox3 = makeBox(QStringLiteral("CheckBox3"), QStringLiteral("Příjmy"), switches.TcpIp_In,
                        GroupBox1);
    CheckBox4 = makeBox(QStringLiteral("CheckBox4"), QStringLiteral("Výstupy"), switches.TcpIp_Out,
                        GroupBox1);

    BitBtn1 = makeOkButton(QStringLiteral("BitBtn1"));
    BitBtn2 = makeCancelButton(QStringLiteral("BitBtn2"));

    // Two columns; the left one leaves a gap between its receiving and sending boxes.
    auto* columns = new QGridLayout(GroupBox1);
    // Equal stretch gives both columns half the frame's width, whatever the length of their
    // captions.
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    columns->addWidget(Label1, 0, 0);
    columns->addWidget(CheckBox1, 1, 0);
    columns->addWidget(CheckBox6, 2, 0);
    // Row 3 holds no widget in either column. Its 16-pixel minimum height forms the gap between
    // the left column's receiving and sending boxes, while the right column simply ends at row 2.
    columns->setRowMinimumHeight(3, 16);
    columns->addWidget(CheckBox2, 4, 0);
    columns->addWidget(CheckBox5, 5, 0);
    columns->addWidget(Label2, 0, 1);
    columns->addWidget(CheckBox3, 1, 1);
    columns->addWidget(CheckBox4, 2, 1);
    // An empty row 6 that stretches keeps all the boxes at the top when the frame is taller than
    // they need.
    columns->setRowStretch(6, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    // This sets only the starting size; the dialog can still be resized.
    resize(443, 350);

    // Down the left column, then down the right one, as the boxes stand on screen.
    setTabChain(
        {CheckBox1, CheckBox6, CheckBox2, CheckBox5, CheckBox3, CheckBox4, BitBtn1, BitBtn2});
}

LogSwitches TFSetPis::values() const
{
    LogSwitches s = m_switches;
    // Boxes map to switches by number, not by position: CheckBox6 is Com_PureIn although it stands
    // second in the left column, and CheckBox5 is Com_LocOut.
    s.Com_In = CheckBox1->isChecked();
    s.Com_Out = CheckBox2->isChecked();
    s.TcpIp_In = CheckBox3->isChecked();
    s.TcpIp_Out = CheckBox4->isChecked();
    s.Com_LocOut = CheckBox5->isChecked();
    s.Com_PureIn = CheckBox6->isChecked();
    return s;
}
