/*
 * Builds the Mail602 settings dialog: two path edits, each with a folder button, above a
 * "Uživatel" group that holds the name and password edits, then OK and Zrušit. The edits start
 * from the MailSettings passed in, and the dialog also keeps that value whole. values() returns
 * the kept copy with its four edited fields replaced. Each folder button calls browse() for its
 * own edit; browse() opens TFSetDir without blocking and writes the picked path back only when the
 * picker is accepted.
 */
#include "ui/tfsetm602.h"

#include "ui/bytelineedit.h"
#include "ui/tfsetdir.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// Every ByteLineEdit gets one of these as its limit: the password edit gets the smaller one, and
// all other edits get the larger.
constexpr int TextLimit = 100;
constexpr int PasswordLimit = 20;

QLabel* makeLabel(const QString& name, const QString& caption, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

ByteLineEdit* makeEdit(const QString& name, const QByteArray& value, int limit, QWidget* parent)
{
    auto* edit = new ByteLineEdit(value, limit, parent);
    edit->setObjectName(name);
    return edit;
}
} // namespace

TFSetM602::TFSetM602(const MailSettings& settings, QWidget* parent)
    : SettingsDialog(MailHelp, QStringLiteral("Nastavení Mail602"), parent), m_settings(settings)
{
    setObjectName(QStringLiteral("FSetM602"));

    Label1 = makeLabel(QStringLiteral("Label1"),
                       QStringLiteral("Cesta na základní konfigurační soubor:"), this);
    MaskEdit1 =
        makeEdit(QStringLiteral("MaskEdit1"), settings.CestaKeKonfiguraciMail602, TextLimit, this);
    // The button shows only an icon; its action comes from the connection at the end of the
    // constructor.
    BitBtn3 = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), QString(), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    Label2 = makeLabel(QStringLiteral("Label2"), QStringLiteral("Pracovní adresář"), this);
    MaskEdit2 =
        makeEdit(QStringLiteral("MaskEdit2"), settings.CestaKPracovnimuAdresari, TextLimit, this);
    BitBtn4 = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), QString(), this);
    BitBtn4->setObjectName(QStringLiteral("BitBtn4"));

    GroupBox1 = new QGroupBox(QStringLiteral("Uživatel"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label3 = makeLabel(QStringLiteral("Label3"), QStringLiteral("Jméno:"), GroupBox1);
    MaskEdit3 = makeEdit(QStringLiteral("MaskEdit3"), settings.Uzivatel, TextLimit, GroupBox1);
    Label4 = makeLabel(QStringLiteral("Label4"), QStringLiteral("Heslo:"), GroupBox1);
    MaskEdit4 = makeEdit(QStringLiteral("MaskEdit4"), settings.Heslo, PasswordLimit, GroupBox1);
    MaskEdit4->setEchoMode(QLineEdit::Password);
    // Every character shows as "*", whatever the style's own password character is.
    MaskEdit4->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    BitBtn2 = makeOkButton(QStringLiteral("BitBtn2"));
    BitBtn1 = makeCancelButton(QStringLiteral("BitBtn1"));

    auto* user = new QGridLayout(GroupBox1);
    user->addWidget(Label3, 0, 0);
    user->addWidget(MaskEdit3, 0, 1);
    user->addWidget(Label4, 1, 0);
    user->addWidget(MaskEdit4, 1, 1);

    auto* paths = new QGridLayout;
    // Each caption spans both columns, so its edit sits directly under it, with the folder button
    // to the right in the same row.
    paths->addWidget(Label1, 0, 0, 1, 2);
    paths->addWidget(MaskEdit1, 1, 0);
    paths->addWidget(BitBtn3, 1, 1);
    paths->addWidget(Label2, 2, 0, 1, 2);
    paths->addWidget(MaskEdit2, 3, 0);
    paths->addWidget(BitBtn4, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(paths);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // Top to bottom, as on screen; the first path has the focus, so Enter is OK.
    setTabChain({MaskEdit1, BitBtn3, MaskEdit2, BitBtn4, MaskEdit3, MaskEdit4, BitBtn2, BitBtn1});

    // Each button is bound to its own edit, so picking a directory for one path never touches the
    // other.
    connect(BitBtn3, &QPushButton::clicked, this, [this] { browse(MaskEdit1); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { browse(MaskEdit2); });
}

MailSettings TFSetM602::values() const
{
    // Starting from the kept copy leaves every MailSettings field this dialog does not show
    // exactly as it came.
    MailSettings s = m_settings;
    s.CestaKeKonfiguraciMail602 = MaskEdit1->bytes();
    s.CestaKPracovnimuAdresari = MaskEdit2->bytes();
    s.Uzivatel = MaskEdit3->bytes();
    s.Heslo = MaskEdit4->bytes();
    return s;
}

void TFSetM602::browse(ByteLineEdit* edit)
{
    // The picker is a child of this dialog and starts from whatever the edit holds at this moment.
    auto* picker = new TFSetDir(edit->text(), this);
    // open() returns at once, so the answer arrives here. The picker is still emitting finished
    // when this runs, so it is freed with deleteLater rather than deleted directly.
    connect(picker, &QDialog::finished, this, [edit, picker](int result) {
        if (result == QDialog::Accepted)
            edit->setText(picker->BrowsePath());
        picker->deleteLater();
    });
    picker->open();
}
