/*
 * Registers the compiled-in sarvik_ui resources once per process, however often it is called.
 */
#include "ui/uiresources.h"

#include <QtGlobal>

static void initSarvikUiResources()
{
    Q_INIT_RESOURCE(sarvik_ui);
}

void ensureUiResources()
{
    static const bool done = (initSarvikUiResources(), true);
    Q_UNUSED(done);
}
