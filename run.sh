#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the demo: the exchange simulator
# on a pseudo-terminal, our mail library on a demo mail store, and the agent against
# them (in a window when a display exists, headless otherwise). Ctrl+C stops it all.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
. "$ROOT/scripts/common.sh"
install_packages
# Only what the demo runs: the agent (the service program or the window program), our mail
# library, the exchange simulator, and the query tool it offers.
build_project sarvik-agentd sarvik-agent agentvx exchange-sim sarvik-query
exec "$ROOT/scripts/demo.sh" "$@"
