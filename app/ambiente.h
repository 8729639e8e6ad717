#pragma once

#include "core/scaricatore.h"
#include "echolink/echolink.h"

#include <QString>
#include <QTime>

#include <functional>
#include <memory>

class FrmMain;

// What the window needs from the world around it. The program fills it with
// the real things; tests with their own.
struct Ambiente {
    // The program's folder: the downloaded files land and are read here.
    QString cartellaProgramma;
    // The province table, read from the program's folder or the installed data.
    QString fileProvince;
    EchoLinkFactory creaEchoLink;
    std::function<std::unique_ptr<Scaricatore>()> creaScaricatore;
    std::function<QTime()> oraCorrente = [] { return QTime::currentTime(); };
    // Ends the program with this exit status.
    std::function<void(int)> terminaProgramma;
    // Reports an error no handler expected, then ends the program.
    std::function<void(const QString&)> erroreFatale;
    std::function<void()> segnaleAcustico;
    // Ends every EchoLink process of this user left in memory.
    std::function<void()> terminaProcessiEchoLink;
    // Run once the window is loaded, before it is shown; test builds attach
    // their instruments here.
    std::function<void(FrmMain&)> finestraCaricata;
};
