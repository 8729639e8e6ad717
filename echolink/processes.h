#pragma once

#include <QList>
#include <QString>

// Processes of the current user named exactly `name`, compared without regard
// to case (as Windows compares process names) and never trimmed. The name is
// the process's own name or the file name of its program (argv[0], split at
// '/'). Only for a process whose executable is Wine's loader is argv[0] a
// Windows path ("C:\...\EchoLink.exe") and split at '\' as well: a Linux
// process called "notes\echolink.exe" is not EchoLink.
QList<qint64> userProcessesNamed(const QString& name,
                                 const QString& procRoot = QStringLiteral("/proc"));

// Whether a program, by the path its process runs (the target of
// /proc/<pid>/exe), is one of Wine's loaders: Debian's /usr/lib/wine/wine64,
// WineHQ's /opt/wine-stable/bin/wine64-preloader, a bundled runner's...
bool isWineLoader(const QString& executable);

// Ends every such process at once (as Windows' Terminate does); returns how many were ended.
int endUserProcessesNamed(const QString& name);
