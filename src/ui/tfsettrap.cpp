/*
 * Builds the dialog for the agent's local TRAP messages. An "Adresát" frame holds the recipient,
 * an address-type list and the subject; below it come the outage and restoration texts under large
 * coloured headings, then OK and Zrušit. The address-type list comes from AddressTypes, and each
 * item carries its one-byte code as item data. The dialog keeps the TrapSettings passed in.
 * values() returns that copy with the four texts replaced, and replaces the address code only when
 * an item is selected.
 */
#include "ui/tfsettrap.h"

#include "ui/bytelineedit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// "F" (fax), which TRAP records from the exchange may carry, is not offered.
const TFSetTrap::AddressTypeItem TFSetTrap::AddressTypes[6] = {
    {"--------", 0},         {"Internet", 'I'},        {"Sms", 'Q'},
    {"Mail602-vnější", 'V'}, {"Mail602-lokální", 'L'}, {"Zmodem", 'Z'},
};

namespace {
// The edits take 100 characters; the fields behind them hold fewer, and the settings
// are cut to their fields when they are applied.
constexpr int TextLimit = 100;

QLabel* makeLabel(const QString& name, const QString& caption, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

// The two headings of the texts: a larger font in the colour of their event.
QLabel* makeHeading(const QString& name, const QString& caption, const QColor& colour,
                    QWidget* parent)
{
    QLabel* label = makeLabel(name, caption, parent);
    QFont font = label->font();
    // This scales the inherited size by 1.4, so a 9-point default becomes 12.6 points.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

ByteLineEdit* makeEdit(const QString& name, const QByteArray& value, QWidget* parent)
{
    auto* edit = new ByteLineEdit(value, TextLimit, parent);
    edit->setObjectName(name);
    return edit;
}
} // namespace

TFSetTrap::TFSetTrap(const TrapSettings& settings, QWidget* parent)
    : SettingsDialog(TrapHelp, QStringLiteral("Nastavení lokálních TRAPů"), parent),
      m_settings(settings)
{
    setObjectName(QStringLiteral("FSetTrap"));

    GroupBox1 = new QGroupBox(QStringLiteral("Adresát"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label3 = makeLabel(QStringLiteral("Label3"), QStringLiteral("Jméno:"), GroupBox1);
    MaskEdit3 = makeEdit(QStringLiteral("MaskEdit3"), settings.AdresaPrijemce, GroupBox1);
    Label4 = makeLabel(QStringLiteral("Label4"), QStringLiteral("Typ adresy:"), GroupBox1);
    ComboBox1 = new QComboBox(GroupBox1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // Each item's data is its code widened to int; "--------" carries 0.
    for (const AddressTypeItem& item : AddressTypes)
        ComboBox1->addItem(QString::fromUtf8(item.caption), int(item.code));
    // findData looks the stored code up among the items. A stored 'L' selects "Mail602-lokální",
    // while a code the list lacks gives -1 and leaves nothing selected.
    ComboBox1->setCurrentIndex(ComboBox1->findData(int(settings.TypAdresyPrijemce)));
    Label6 = makeLabel(QStringLiteral("Label6"), QStringLiteral("Subject:"), GroupBox1);
    MaskEdit4 = makeEdit(QStringLiteral("MaskEdit4"), settings.Subject, GroupBox1);

    // Red marks the communication failure text and green its restoration, each heading directly
    // above its edit.
    Label2 = makeHeading(QStringLiteral("Label2"), QStringLiteral("Chyba komunikace ústřednou"),
                         QColor(0xFF, 0, 0), this);
    MaskEdit2 = makeEdit(QStringLiteral("MaskEdit2"), settings.ZpravaComOff, this);
    Label1 = makeHeading(QStringLiteral("Label1"), QStringLiteral("Obnova komunikace s ústřednou"),
                         QColor(0, 0x80, 0), this);
    MaskEdit1 = makeEdit(QStringLiteral("MaskEdit1"), settings.ZpravaComOn, this);

    BitBtn2 = makeOkButton(QStringLiteral("BitBtn2"));
    BitBtn1 = makeCancelButton(QStringLiteral("BitBtn1"));

    auto* address = new QGridLayout(GroupBox1);
    address->addWidget(Label3, 0, 0);
    address->addWidget(MaskEdit3, 0, 1);
    address->addWidget(Label4, 1, 0);
    // AlignLeft keeps the list at its own width instead of stretching it across the column like
    // the edits.
    address->addWidget(ComboBox1, 1, 1, Qt::AlignLeft);
    address->addWidget(Label6, 2, 0);
    address->addWidget(MaskEdit4, 2, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    // The spacing sets the frame and the buttons apart from the two message texts.
    layout->addSpacing(6);
    layout->addWidget(Label2);
    layout->addWidget(MaskEdit2);
    layout->addWidget(Label1);
    layout->addWidget(MaskEdit1);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setMinimumWidth(440);

    // Top to bottom, as on screen: the recipient first, the buttons last.
    setTabChain({MaskEdit3, ComboBox1, MaskEdit4, MaskEdit2, MaskEdit1, BitBtn2, BitBtn1});
}

TrapSettings TFSetTrap::values() const
{
    // The copy keeps every field that the dialog does not show.
    TrapSettings s = m_settings;
    s.ZpravaComOn = MaskEdit1->bytes();
    s.ZpravaComOff = MaskEdit2->bytes();
    s.AdresaPrijemce = MaskEdit3->bytes();
    s.Subject = MaskEdit4->bytes();
    // With nothing selected the stored code stays; choosing "--------" stores 0.
    if (ComboBox1->currentIndex() >= 0)
        s.TypAdresyPrijemce = uint8_t(ComboBox1->currentData().toInt());
    return s;
}
