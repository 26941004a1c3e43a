#pragma once

class Agent;
class QWidget;
class TFSetM602;
class TFSetPis;
class TFSetPort;
class TFSetTrap;

// The four items of the settings menu. Each opens its dialog over the window, modal to
// the user only: the agent's ticks, clients and serial events go on while it is open.
// On OK the dialog's values go to the engine's command, which puts them in force and
// writes their keys; Cancel and Esc change nothing. The dialog deletes itself once
// closed; it is returned so that the window can connect its help request.
namespace SettingsMenu {
TFSetM602* openMailSettings(Agent& agent, QWidget* parent);
TFSetTrap* openTrapSettings(Agent& agent, QWidget* parent);
TFSetPis* openLogSettings(Agent& agent, QWidget* parent);
// No dialog for a port text too short to choose from: the status line says so and
// nothing changes.
TFSetPort* openPortSettings(Agent& agent, QWidget* parent);
} // namespace SettingsMenu
