#include "core/version.h"

#include "versionnumber.h" // made by the configure in the build folder

const char* agentVersion()
{
    return SARVIK_VERSION;
}
