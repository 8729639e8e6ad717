#pragma once

#include <QList>
#include <QString>

// Processes of the current user whose name equals `nome`, compared without
// regard to case (as Windows compares process names). The name is the
// process's own name or the file name of its program, so a Windows program
// run through Wine ("C:\...\EchoLink.exe") is found too.
QList<qint64> processiDellUtente(const QString& nome,
                                 const QString& radiceProc = QStringLiteral("/proc"));

// Ends every such process at once (as Windows' Terminate does); returns how many were ended.
int terminaProcessiDellUtente(const QString& nome);
