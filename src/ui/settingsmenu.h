#pragma once

class Agent;
class QWidget;

// The four items of the settings menu. Each asks the engine for the values in force and
// opens its dialog with them over window (a top-level dialog without one), modal to the
// user only: the agent's ticks, clients and serial events go on while it is open. On OK
// the dialog's values go to the engine's command, which puts them in force and writes
// their keys; Cancel and Esc change nothing. F1 opens the dialog's help context. The
// dialog deletes itself once closed.
//
// The engine answers on its own thread: the dialog opens when the answer is back on this
// one (at once when the engine runs on this thread too). window, when given, lives until
// the engine's event loop has ended.
namespace SettingsMenu {
void openMailSettings(Agent& agent, QWidget* window);
void openTrapSettings(Agent& agent, QWidget* window);
void openLogSettings(Agent& agent, QWidget* window);
// No dialog for a port text too short to choose from: the status line says so and
// nothing changes.
void openPortSettings(Agent& agent, QWidget* window);
} // namespace SettingsMenu
