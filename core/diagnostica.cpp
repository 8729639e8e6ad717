/*
 * Defines the two logging categories the header declares.
 */
#include "core/diagnostica.h"

Q_LOGGING_CATEGORY(logScaricamento, "cvn.download")
Q_LOGGING_CATEGORY(logProgramma, "cvn.app")
