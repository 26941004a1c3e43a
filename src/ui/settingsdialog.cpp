/*
 * Gives every settings dialog its shared behaviour. F1 reports the context given at construction
 * through helpRequested, the button makers wire OK to accept and "Zrušit" to reject, and the first
 * show freezes the dialog's size and centres it on its screen.
 */
#include "ui/settingsdialog.h"

#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

SettingsDialog::SettingsDialog(int helpContext, const QString& caption, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_helpContext(helpContext)
{
    setWindowTitle(caption);
    // The shortcut belongs to the dialog, so F1 works while any of its controls has the focus.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { Q_EMIT helpRequested(m_helpContext); });
}

QPushButton* SettingsDialog::makeOkButton(const QString& objectName)
{
    auto* button = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                   QStringLiteral("OK"), this);
    button->setObjectName(objectName);
    // As the default button it is pressed by Enter anywhere in the dialog.
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
    return button;
}

QPushButton* SettingsDialog::makeCancelButton(const QString& objectName)
{
    auto* button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                   QStringLiteral("Zrušit"), this);
    button->setObjectName(objectName);
    connect(button, &QPushButton::clicked, this, &QDialog::reject);
    return button;
}

void SettingsDialog::setTabChain(const QList<QWidget*>& controls)
{
    // Each control is linked to the one before it, so a list of zero or one controls sets no
    // order.
    for (qsizetype i = 1; i < controls.size(); ++i)
        setTabOrder(controls.at(i - 1), controls.at(i));
    if (!controls.isEmpty())
        controls.front()->setFocus();
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    // Runs before the window is mapped, after the dialog took its size and placed itself
    // over its parent. The size is fixed from then on, as a dialog box's is.
    if (!m_centred) {
        // The flag keeps a later show, after a hide, from resizing or moving the dialog again.
        m_centred = true;
        setFixedSize(size());
        // The screen area's centre minus the dialog's own centre is the top-left that centres it:
        // a 400×300 dialog on a 1920×1040 area goes to about (760, 370).
        if (const QScreen* s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}
