#pragma once

// The pieces of an end-to-end run: a copy of the program in its own folder,
// the EchoLink simulator on the program's default bridge socket, and a web
// server on a loopback port of this test process, which the test build of the
// program is told when it starts.
// Every process here is started by the test and only those are ever ended.

#include "simprocess.h"
#include "testprocess.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Waits until `condizione`, an expression of the probe's state `s`, holds;
// on failure the message carries the condition, the last state and stderr.
#define E2E_ATTENDI(programma, condizione, ms)                                                     \
    QVERIFY2((programma).attendi([&](const QJsonObject& s) { return bool(condizione); }, (ms)),    \
             qPrintable(QStringLiteral(#condizione) + (programma).descrizione()))

// Plays probe commands and waits until they have been played.
#define E2E_ESEGUI(programma, comandi)                                                             \
    QVERIFY2((programma).esegui(comandi), qPrintable(QString(comandi) + (programma).descrizione()))

namespace E2e {

// The web server's port in this test process: the first server to start takes
// a free one, which every later server and program then use; a program started
// before any server fixes one that was free then.
quint16 porta();

// The sample files' folder, the program's province table, the scenarios.
QString cartellaWww();
QString scenario(const QString& nome);

// A temporary folder with mode 0700, as the probe and the bridge require.
class CartellaPrivata {
public:
    CartellaPrivata();
    QString path() const { return dir_.path(); }
    QString filePath(const QString& nome) const { return dir_.filePath(nome); }

private:
    QTemporaryDir dir_;
};

// Reading the probe's state. `campo` follows a dotted path of keys and
// indices: "ImageIcon.1.hidden", "timer.TimerR".
QJsonValue campo(const QJsonValue& radice, const QString& percorso);
QJsonObject etichetta(const QJsonObject& stato, int indice);
QString caption(const QJsonObject& stato, int indice);
bool nascosta(const QJsonObject& stato, int indice);
QJsonArray righe(const QJsonObject& stato);
int numeroRighe(const QJsonObject& stato);
// 1-based row of a call sign in the table, 0 when absent.
int rigaDi(const QJsonObject& stato, const QString& nominativo);
// The download cycle is over and its table is drawn.
bool cicloFinito(const QJsonObject& stato);

// The program, copied with pvmap.dat into a folder of its own and run with
// a private runtime folder (where the bridge's socket lives) and the probe on.
class Programma {
public:
    Programma();
    ~Programma();
    Programma(const Programma&) = delete;
    Programma& operator=(const Programma&) = delete;

    QString cartella() const { return cartella_.path(); }
    QString runtime() const { return runtime_.path(); }
    QString sonda() const { return sonda_.path(); }
    QString file(const QString& nome) const { return cartella_.filePath(nome); }

    // The probe's folder as the program is told it (before `avvia`).
    void usaSonda(const QString& percorso) { sondaUsata_ = percorso; }
    // Starts the program; with `conFinestra` also waits for its first state.
    bool avvia(bool conFinestra = true);
    bool inEsecuzione() const { return processo_.running(); }
    qint64 pid() const { return processo_.pid(); }

    // The latest state the probe wrote (the last one read when none is newer).
    QJsonObject stato();
    // Plays command lines and waits until the probe has played them all.
    bool esegui(const QString& comandi, int ms = 5000);
    // Hands command lines to the probe without waiting (the last may end the program).
    void invia(const QString& comandi);
    bool attendi(const std::function<bool(const QJsonObject&)>& condizione, int ms);
    // Exit code; -1 while still running after `ms`, -2 after a crash.
    int attendiUscita(int ms);
    // VmRSS, or with `picco` VmHWM, in KiB from /proc; -1 when unreadable.
    qint64 memoriaKiB(bool picco = false) const;
    QString errori();
    // The last state and the program's standard error, for failure messages.
    QString descrizione();

private:
    CartellaPrivata cartella_;
    CartellaPrivata runtime_;
    CartellaPrivata sonda_;
    QString sondaUsata_ = sonda_.path();
    TestProcess processo_{Waiting::EventLoop};
    QJsonObject stato_;
    int inviati_ = 0;
};

// Python's http.server on the program's port, serving a temporary copy of
// the sample folder; each request is logged.
class ServerWeb {
public:
    ServerWeb();
    ~ServerWeb();
    ServerWeb(const ServerWeb&) = delete;
    ServerWeb& operator=(const ServerWeb&) = delete;

    bool avvia();
    QString cartella() const { return www_.path(); }
    // Requests for a file of perprogesterni/ answered so far.
    int richieste(const QString& nomeFile);
    QString log();

private:
    QTemporaryDir www_;
    bool copiata_ = false;
    TestProcess processo_{Waiting::EventLoop};
};

// A web server on the program's port whose answers the test scripts, per file
// name: the faults a real server or network can produce.
class ServerGuasti : public QObject {
    Q_OBJECT
public:
    enum class Modo {
        Normale,          // 200 with the body
        Stato404,         // 404
        Stato500,         // 500
        Vuoto,            // 200, Content-Length 0
        Troncato,         // announces the whole body, sends half, closes
        Chunked,          // chunked: half the body, then closes without the last chunk
        SenzaLunghezza,   // no length, no chunks: half the body, then closes
        Lento,            // half the body, a pause of `pausaMs`, the rest
        Muto,             // reads the request and never answers
        Casuale,          // 200 with 10 MiB of random bytes
        Enorme,           // 200, no length, 500 MB made as the client takes them
        EnormeAnnunciato, // the same with its Content-Length
    };
    struct Risposta {
        Modo modo = Modo::Normale;
        QByteArray corpo;
        int pausaMs = 0;
    };

    ServerGuasti();
    bool avvia();
    // Stops listening and drops every connection: the next attempt is refused.
    void chiudi();
    void imposta(const QString& nomeFile, Risposta risposta) { risposte_[nomeFile] = risposta; }
    int richieste(const QString& nomeFile) const { return conteggio_.value(nomeFile); }
    qint64 byteInviati() const { return inviati_; }

    static QByteArray casuale(qsizetype n);

private:
    void rispondi(class QTcpSocket* s);

    QTcpServer server_;
    QHash<QString, Risposta> risposte_;
    QHash<QString, int> conteggio_;
    qint64 inviati_ = 0;
};

// The sample archive and node database as served.
QByteArray archivioCampione();
QByteArray nodiCampione();

// What the sample archive holds, read here independently of the program:
// call signs in file order (the first 8 bytes of each 102-byte record, blanks
// removed) and the counter captions they make.
QStringList nominativiCampione();
int righeCampione();
struct Contatori {
    QString conferenze, link, user;
};
Contatori contatoriCampione();

// The simulator started, as QQ0DEM connected to *PORTEL*.
bool inPortel(SimProcess& simulatore);

// A program beside the simulator (QQ0DEM connected to *PORTEL*, commands
// from the test) and the sample files on the web server.
struct Impianto {
    Programma programma;
    SimProcess simulatore{DefaultSocket{programma.runtime()}};
    ServerWeb server;

    bool avvia();
    // A click on the fetch icon, and the table of the sample archive drawn.
    bool scaricaArchivio();
};

} // namespace E2e
