// sarvik-agentd: the service program, the agent without a window. It links no GUI library,
// so that a server without a screen needs none; the window program (windowmain.cpp) runs
// the same headless agent with --headless.

#include "app/agentprocess.h"

int main(int argc, char** argv)
{
    AgentProcess::prepare();
    return AgentProcess::runHeadless(
        AgentProcess::parseCommandLine(argc, argv, AgentProcess::Program::Service),
        AgentProcess::Program::Service, argc, argv);
}
