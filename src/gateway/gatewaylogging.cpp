/*
 * Defines the lcServer category; by default only its warnings and more severe messages are shown.
 */
#include "gateway/gatewaylogging.h"

Q_LOGGING_CATEGORY(lcServer, "sarvik.gateway.server", QtWarningMsg)
