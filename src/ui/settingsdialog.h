#pragma once

#include <QDialog>

class QPushButton;

// What the four settings dialogs share: a caption bar without buttons (closing is by
// OK, "Zrušit" or Esc; a window manager that draws a close button anyway gets Cancel
// from it), a fixed size, centred on the screen, the standard OK and "Zrušit" buttons,
// and F1, which asks the window for the dialog's help context.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // The help contexts of the dialogs, the same as their menu items.
    enum HelpContext { MailHelp = 101, LogHelp = 102, PortHelp = 103, TrapHelp = 104 };

    SettingsDialog(int helpContext, const QString& caption, QWidget* parent);

    int helpContext() const { return m_helpContext; }

Q_SIGNALS:
    void helpRequested(int context);

protected:
    // OK (accepts; the default button) and "Zrušit" (rejects, as Esc does), named as
    // the dialog's table names them.
    QPushButton* makeOkButton(const QString& objectName);
    QPushButton* makeCancelButton(const QString& objectName);
    // Tab goes through the controls in this order; the first has the focus on opening.
    void setTabChain(const QList<QWidget*>& controls);
    void showEvent(QShowEvent* event) override;

private:
    int m_helpContext;
    bool m_centred = false;
};
