#pragma once

// The program's logging categories, so that a user can quiet or widen each
// part through QT_LOGGING_RULES ("cvn.download.warning=false"). Widget-free:
// any part of the program may add its own category here.

#include <QLoggingCategory>

// The downloader: one line for each failed transfer, with its reason.
Q_DECLARE_LOGGING_CATEGORY(logScaricamento) // "cvn.download"
// The rest of the program: start-up failures, the end on a signal.
Q_DECLARE_LOGGING_CATEGORY(logProgramma) // "cvn.app"
