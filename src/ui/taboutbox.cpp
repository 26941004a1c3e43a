/*
 * Builds the About dialog: a logo beside a sunken panel holding the program's name, its version,
 * the maker, an optional configuration-file line and an icon, with one "Zrušit" button under them.
 * The constructor builds every widget and layout once. showConfigFile later fills the path line,
 * which stays hidden until a non-empty path is given. The layout's fixed-size constraint makes the
 * dialog fit its contents whenever that line appears or disappears.
 */
#include "ui/taboutbox.h"

#include "core/version.h"

#include "ui/uiresources.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // Called before the ":/icons" pixmaps below are read from Qt's resource system.
    ensureUiResources();
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("O aplikaci"));
    // Closing it never ends the program, even while the main window is hidden.
    setAttribute(Qt::WA_QuitOnClose, false);

    Image2 = new QLabel;
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(QPixmap(QStringLiteral(":/icons/logo.png")));
    Image2->setFixedSize(75, 47);

    Panel1 = new QFrame;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);

    Label3 = new QLabel(QStringLiteral("Sarvik Agent"));
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont title = Label3->font();
    title.setBold(true);
    // The title is 1.4 times the label's default size: for example, a 9-point default becomes 12.6
    // points.
    title.setPointSizeF(title.pointSizeF() * 1.4);
    Label3->setFont(title);
    QPalette navy = Label3->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    Label3->setPalette(navy);

    // The version text from agentVersion is read as Latin-1 and goes after "Verze ".
    Label1 = new QLabel(QStringLiteral("Verze %1").arg(QLatin1String(agentVersion())));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("Vývoj: tým Sarvik"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label4 = new QLabel;
    Label4->setObjectName(QStringLiteral("Label4"));
    // The path can be copied, for a technician who reads it out or edits the file.
    Label4->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label4->hide();

    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/icons/sarvik-agent.png")));
    Image1->setFixedSize(32, 32);
    Image1->setScaledContents(true);

    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(12, 8, 12, 8);
    panelLayout->addWidget(Label3);
    panelLayout->addWidget(Label1);
    panelLayout->addWidget(Label2);
    panelLayout->addWidget(Label4);
    panelLayout->addSpacing(6);
    panelLayout->addWidget(Image1, 0, Qt::AlignHCenter);

    BitBtn1 = new QPushButton(QStringLiteral("Zrušit"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    // The button only rejects, which hides the dialog. Without WA_DeleteOnClose the same box can
    // be shown again.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(Image2, 0, Qt::AlignTop);
    top->addWidget(Panel1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The dialog takes its layout's size hint and cannot be resized by hand, so it grows or
    // shrinks as Label4 is shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TAboutBox::showConfigFile(const QString& path)
{
    // The text is set even for an empty path, and the line is then hidden.
    Label4->setText(QStringLiteral("Nastavení: ") + path);
    Label4->setVisible(!path.isEmpty());
}
