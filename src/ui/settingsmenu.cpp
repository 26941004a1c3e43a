#include "ui/settingsmenu.h"

#include "agent/agent.h"
#include "ui/helpwindow.h"
#include "ui/portchoice.h"
#include "ui/tfsetm602.h"
#include "ui/tfsetpis.h"
#include "ui/tfsetport.h"
#include "ui/tfsettrap.h"
#include "ui/threadcall.h"

#include <QCoreApplication>

namespace {
// Reads the values in force on the engine's thread and hands them to open on this one.
template <typename Read, typename Open>
void withEngineValues(Agent& agent, QWidget* window, Read read, Open open)
{
    QObject* back = window ? static_cast<QObject*>(window) : QCoreApplication::instance();
    runOn(&agent, [&agent, back, read, open] {
        runOn(back, [open, values = read(agent)] { open(values); });
    });
}

// Shows the dialog without a nested event loop; OK hands it to apply on the engine's
// thread, and F1 opens its help context in a help window that belongs to the dialog, which
// its modality therefore does not block.
template <typename Dialog, typename Apply>
void openDialog(Agent& agent, Dialog* dialog, Apply apply)
{
    QObject::connect(dialog, &SettingsDialog::helpRequested, dialog,
                     [dialog](int context) { HelpWindow::showContext(context, dialog); });
    QObject::connect(dialog, &QDialog::finished, dialog, [&agent, dialog, apply](int result) {
        if (result == QDialog::Accepted)
            runOn(&agent, [&agent, apply, values = dialog->values()] { apply(agent, values); });
        dialog->deleteLater();
    });
    dialog->open();
}

// A dialog opened with the values read, whose OK applies its values.
template <typename Dialog, typename Read, typename Apply>
void openSettings(Agent& agent, QWidget* window, Read read, Apply apply)
{
    withEngineValues(agent, window, read, [&agent, window, apply](const auto& values) {
        openDialog(agent, new Dialog(values, window), apply);
    });
}
} // namespace

namespace SettingsMenu {

void openMailSettings(Agent& agent, QWidget* window)
{
    openSettings<TFSetM602>(
        agent, window, [](Agent& a) { return a.mailSettings(); },
        [](Agent& a, const MailSettings& v) { a.applyMailSettings(v); });
}

void openTrapSettings(Agent& agent, QWidget* window)
{
    openSettings<TFSetTrap>(
        agent, window, [](Agent& a) { return a.trapSettings(); },
        [](Agent& a, const TrapSettings& v) { a.applyTrapSettings(v); });
}

void openLogSettings(Agent& agent, QWidget* window)
{
    openSettings<TFSetPis>(
        agent, window, [](Agent& a) { return a.logSwitches(); },
        [](Agent& a, const LogSwitches& v) { a.applyLogSwitches(v); });
}

void openPortSettings(Agent& agent, QWidget* window)
{
    withEngineValues(
        agent, window, [](Agent& a) { return a.portText(); },
        [&agent, window](const QString& portText) {
            const std::optional<PortChoice> choice =
                PortChoice::forPortText(portText, TFSetPort::presentDevices());
            if (!choice) {
                runOn(&agent, [&agent] { agent.log().showPlainStatus(PortChoice::refusalText()); });
                return;
            }
            openDialog(agent, new TFSetPort(*choice, window),
                       [](Agent& a, const QString& text) { a.applyPortText(text); });
        });
}

} // namespace SettingsMenu
