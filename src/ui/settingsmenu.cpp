#include "ui/settingsmenu.h"

#include "agent/agent.h"
#include "core/errorreporter.h"
#include "ui/portchoice.h"
#include "ui/tfsetm602.h"
#include "ui/tfsetpis.h"
#include "ui/tfsetport.h"
#include "ui/tfsettrap.h"

namespace {
// Shows the dialog without a nested event loop; OK hands it to apply.
template <typename Dialog, typename Apply> Dialog* openDialog(Dialog* dialog, Apply apply)
{
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, apply](int result) {
        if (result == QDialog::Accepted)
            ErrorReporter::runGuarded([&] { apply(*dialog); });
        dialog->deleteLater();
    });
    dialog->open();
    return dialog;
}
} // namespace

namespace SettingsMenu {

TFSetM602* openMailSettings(Agent& agent, QWidget* parent)
{
    return openDialog(new TFSetM602(agent.mailSettings(), parent),
                      [&agent](TFSetM602& d) { agent.applyMailSettings(d.values()); });
}

TFSetTrap* openTrapSettings(Agent& agent, QWidget* parent)
{
    return openDialog(new TFSetTrap(agent.trapSettings(), parent),
                      [&agent](TFSetTrap& d) { agent.applyTrapSettings(d.values()); });
}

TFSetPis* openLogSettings(Agent& agent, QWidget* parent)
{
    return openDialog(new TFSetPis(agent.logSwitches(), parent),
                      [&agent](TFSetPis& d) { agent.applyLogSwitches(d.values()); });
}

TFSetPort* openPortSettings(Agent& agent, QWidget* parent)
{
    const std::optional<PortChoice> choice =
        PortChoice::forPortText(agent.portText(), TFSetPort::presentDevices());
    if (!choice) {
        agent.log().showPlainStatus(PortChoice::refusalText());
        return nullptr;
    }
    return openDialog(new TFSetPort(*choice, parent),
                      [&agent](TFSetPort& d) { agent.applyPortText(d.portText()); });
}

} // namespace SettingsMenu
