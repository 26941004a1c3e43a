#pragma once

// What the settings dialog tests share: an engine on a temporary configuration file,
// and the user's hands on the real widgets (keys, clicks), offscreen.

#include "agent/agent.h"
#include "common/agentonini.h"
#include "common/pty.h"
#include "common/testfiles.h"
#include "core/errorreporter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace sarvik::test {

// An engine started on dir/Agent.ini holding iniText. In the text, %PORT% stands for the
// device of a pseudo-terminal pair and %NOPORT% for a device path that does not exist,
// so that nothing opens a real serial port.
struct DialogEngine : AgentOnIni
{
    Pty pty;

    explicit DialogEngine(const QByteArray& iniText, const QString& mailLibrary = {})
    {
        writeIni(QByteArray(iniText)
                     .replace("%NOPORT%", noPort().toLocal8Bit())
                     .replace("%PORT%", pty.slavePath().toLocal8Bit()));
        createAgent(mailLibrary);
        agent->start();
    }
    ~DialogEngine() { agent.reset(); }

    QString noPort() const { return dir.filePath(QStringLiteral("ttyNone")); }
    QByteArray ini() const { return fileBytes(iniPath); }
};

// The dialog of type D that a settings item opened without a window, once it is on
// screen (an earlier one may still await its deletion, hidden); null if none opens.
template <typename D> D* openedDialog()
{
    D* found = nullptr;
    return QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    })
               ? found
               : nullptr;
}

// Makes the dialog the active window, so that its keys and shortcuts reach it.
inline bool activate(QWidget* window)
{
    if (!window)
        return false;
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

// Types the text key by key; a letter beyond ASCII comes as a key with that text, as a
// keyboard layout delivers it.
inline void typeKeys(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), {});
    }
}

// Replaces the edit's text as a user would: select everything, then type.
inline void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        typeKeys(edit, text);
}

inline void press(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The two ways to leave a dialog without OK, as the rows of a test's table: its cancel
// button, or Esc.
inline void addCancelRows()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Zrušit") << false;
    QTest::newRow("Esc") << true;
}

// Leaves the dialog the way the row says: Esc in the control that has the focus, or a
// click on the cancel button.
inline void cancelDialog(bool escape, QWidget* focused, QAbstractButton* cancel)
{
    if (escape)
        QTest::keyClick(focused, Qt::Key_Escape);
    else
        press(cancel);
}

// Chooses the entry with this text by keyboard, from the top of the list.
inline bool chooseEntry(QComboBox* combo, const QString& text)
{
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentText() != text; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentText() == text;
}

// The object names of the controls that Tab visits from the focused one, in order.
inline QStringList tabChain(QWidget* window, int steps)
{
    QStringList names;
    for (int i = 0; i < steps; ++i) {
        QWidget* focused = QApplication::focusWidget();
        names << (focused ? focused->objectName() : QStringLiteral("<none>"));
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
    }
    return names;
}

} // namespace sarvik::test
