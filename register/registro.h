#pragma once

#include "register/regole.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace ArchivioUC {
class RigaTabella;
}
class QThread;

// The register file: who was on the network, who talked, and when the
// monitor itself ran, kept in SQLite beside the downloaded files.
//
// Everything here is called on the GUI thread and returns at once: the file
// is opened, written and trimmed by a worker thread with its own connection.
// The window's queries open a read connection of their own on `percorso()`
// once `stato()` is Attivo.
class Registro : public QObject {
    Q_OBJECT
public:
    // The file's name inside the program's data folder.
    static QString nomeFile();
    // The log category of the store's messages.
    static const char* categoriaLog();

    struct Limiti {
        // Rows older than this go once a day.
        qint64 conservazioneMs = 400LL * 24 * 3600 * 1000;
        // The file never grows past this: the oldest rows go first.
        qint64 dimensioneMassima = 256LL * 1024 * 1024;
        // How often the old rows are looked for.
        qint64 intervalloPuliziaMs = 24LL * 3600 * 1000;
        // An open presence session left by an earlier run continues only
        // when it was seen this recently.
        qint64 ripresaPresenzeMs = 10LL * 60 * 1000;
        // How long a write waits for another instance's lock.
        int attesaBloccoMs = 5000;
    };

    enum class Stato {
        Chiuso,         // not opened yet
        InApertura,     // the worker is opening the file
        Attivo,         // recording
        NonDisponibile, // the monitor works without it: motivo() says why
    };

    explicit Registro(const QString& percorsoFile, QObject* parent = nullptr);
    Registro(const QString& percorsoFile, const Limiti& limiti, QObject* parent = nullptr);
    // Ends the run (as termina() with the current time when not done yet)
    // and waits for the worker to write what is queued.
    ~Registro() override;

    QString percorso() const { return percorso_; }
    Stato stato() const { return stato_; }
    // Why the register is not available, in Italian; empty otherwise.
    QString motivo() const { return motivo_; }
    // A line for the user about what opening did (a damaged file moved
    // aside and a fresh one started), in Italian; empty when nothing happened.
    QString avviso() const { return avviso_; }

    // Starts the worker and opens the file; the run starts at `inizioMs`.
    // Called once the main window has drawn its first frame.
    void apri(qint64 inizioMs);

    // ---- Recording: the monitor's events, each with its time ----
    void talker(qint64 quando, const QString& nominativo, const QString& conferenza,
                const QString& operatore, const QString& qth, const QString& frequenza);
    void fineRicezione(qint64 quando);
    void disconnessione(qint64 quando);
    void chiusuraEchoLink(qint64 quando);
    // An archive read successfully. Re-reading the same archive (a time not
    // after the last one) changes nothing.
    void archivioLetto(qint64 quando, const std::vector<ArchivioUC::RigaTabella>& righe);
    void archivioLetto(qint64 quando, const QStringList& nominativi);
    void conferenza(qint64 quando, const QString& nome);
    void minuto(qint64 quando);
    // The program ends: the transmission in progress, the connected stretch
    // and the run are closed. Later events are ignored.
    void termina(qint64 quando);

    // ---- Watch list ----
    // Call signs are kept trimmed and upper case. The list is read from the
    // file when it opens; changes are written in the background.
    QStringList osservati() const;
    bool osservato(const QString& nominativo) const;
    void aggiungiOsservato(const QString& nominativo);
    void rimuoviOsservato(const QString& nominativo);

    // For tests and tools: blocks until every event handed over so far is
    // written (false after `ms`). Never called by the window.
    bool attendiScritture(int ms = 10000);

    // The limits in force.
    const Limiti& limiti() const { return limiti_; }

signals:
    void statoCambiato();
    // A transaction was committed: views of the file may refresh.
    void scritto();
    void osservatiCambiati();
    // A watched call sign appeared in an archive (a new presence session) or
    // started talking (a new transmission).
    void osservatoPresente(const QString& nominativo);
    void osservatoInTrasmissione(const QString& nominativo, const QString& conferenza);

private:
    friend class ScrittoreRegistro;
    void invia(Registrazione::Evento e);
    void impostaStato(Stato stato, const QString& motivo, const QString& avviso);

    QString percorso_;
    Limiti limiti_;
    Stato stato_ = Stato::Chiuso;
    QString motivo_;
    QString avviso_;
    QSet<QString> osservati_;
    // Events from before the worker started.
    QList<Registrazione::Evento> inAttesa_;
    bool terminato_ = false;
    qint64 ultimoArchivio_ = 0;
    QThread* thread_ = nullptr;
    class ScrittoreRegistro* scrittore_ = nullptr;
};
