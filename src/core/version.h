#pragma once

// The program's version ("0.1.0"): the project's version in CMakeLists.txt. Only
// version.cpp includes the header the configure makes of it, so a new version rebuilds
// that one file.
const char* agentVersion();
