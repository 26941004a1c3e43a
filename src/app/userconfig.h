#pragma once

#include "agent/agentoptions.h"

// The desktop user's own configuration: the window program started with --user-config (as
// its desktop entry starts it) and without --config reads and writes
// $XDG_CONFIG_HOME/sarvik/Agent.ini (~/.config/sarvik/Agent.ini by default) rather than a
// file the user cannot write, and the engine makes that file from the shipped example
// when it does not exist yet.
namespace UserConfig {

// Applies --user-config: an explicit --config wins, and without --user-config nothing
// changes. Needs the application object (the program's folder).
void apply(AgentOptions& options);

} // namespace UserConfig
