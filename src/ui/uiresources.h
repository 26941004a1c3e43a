#pragma once

// Registers the window's resources (pictures, help pages) compiled into this library;
// safe to call any number of times. A static library's resources are registered only
// when code of the library asks for them.
void ensureUiResources();
