/*
 * Records the monitor's events into an SQLite file through a single writer running on its own
 * thread. Registro, on the GUI thread, buffers events until apri, then queues each one to
 * ScrittoreRegistro. The writer opens the file (checking it, migrating the schema, switching to
 * WAL, moving a damaged file aside) and passes events through Registrazione::Regole. It writes the
 * resulting transmissions, presence sessions, connected stretches and run end in one transaction
 * per output, retrying while another instance holds the lock. It reports its state, the watch list
 * and watched stations back through queued signals, while a timer prunes rows by age and by file
 * size.
 */
#include "register/registro.h"
#include "register/schemaregistro.h"

#include "archive/tabellauc.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <atomic>

// Quiet unless something went wrong: the program writes nothing on a normal run.
Q_LOGGING_CATEGORY(lcRegistro, "cvn.register", QtWarningMsg)

using Registrazione::Evento;
using Registrazione::Uscita;

namespace {

// SQLite's primary result codes the store tells apart.
enum CodiceSqlite {
    // Primary codes sit in the low byte of SQLite's extended codes, which is why codice masks with
    // 0xff before comparing with these.
    Busy = 5,
    Locked = 6,
    ReadOnly = 8,
    IoErr = 10,
    Corrupt = 11,
    Full = 13,
    CantOpen = 14,
    NotADb = 26,
};

// Reads the driver's native code as a number and keeps only the primary code: an extended 266 (10
// plus 256) becomes 10, IoErr. A non-numeric or empty code gives -1, which matches no case.
int codice(const QSqlError& errore) {
    bool ok = false;
    const int n = errore.nativeErrorCode().toInt(&ok);
    return ok ? (n & 0xff) : -1;
}

// Pending events kept before the store opens; beyond this the oldest would
// only describe a start-up long gone.
constexpr qsizetype attesaMassima = 10000;

// Shared by every writer in the process, so each writer gets a distinct connection name:
// cvn-registro-0, then cvn-registro-1.
std::atomic<int> contatoreConnessioni{0};

// Texts are NOT NULL in the file; a null QString would bind as NULL.
QVariant testo(const QString& s) {
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// Schema scripts are resources numbered from 1. migra counts them up to the first missing number,
// so a gap ends the series.
QString fileSchema(int versione) {
    return QStringLiteral(":/registro/schema/%1.sql").arg(versione);
}

} // namespace

// ---- The worker: the only owner of the write connection ----

class ScrittoreRegistro : public QObject {
    Q_OBJECT
public:
    ScrittoreRegistro(const QString& percorso, const Registro::Limiti& limiti)
        : percorso_(percorso)
        , limiti_(limiti)
        , connessione_(QStringLiteral("cvn-registro-%1").arg(contatoreConnessioni++)) {}
    // chiudi can run twice: after Registro's destructor has run it on the worker, the second call
    // finds no timer and no connection.
    ~ScrittoreRegistro() override { chiudi(); }

    // inizio is the run's start in ms; it becomes the start of this run's row in esecuzioni.
    void apri(qint64 inizio);
    void evento(const Evento& e);
    void osservato(const QString& nominativo, bool aggiungi);
    void chiudi();

signals:
    void stato(int stato, const QString& motivo, const QString& avviso);
    void scritto();
    void osservatiLetti(const QStringList& elenco);
    void osservatoPresente(const QString& nominativo);
    void osservatoInTrasmissione(const QString& nominativo, const QString& conferenza);

private:
    // What opening found: the file works, it is damaged (moved aside and
    // started again), or the register cannot work here.
    enum class Esito { Aperto, Guasto, NonDisponibile };
    Esito apriFile(QString& motivo);
    bool migra(QString& motivo, bool& guasto);
    bool mettiDaParte(QString& nuovoNome);
    void annulla();
    void chiudiConnessione();
    QSqlDatabase db() const { return QSqlDatabase::database(connessione_, false); }

    bool esegui(QSqlQuery& q);
    bool esegui(const QString& sql);
    bool scrivi(const Uscita& u);
    bool scriviUnaVolta(const Uscita& u);
    void pulisci();
    void controllaDimensione();
    qint64 byteUsati();
    void eliminaPrimaDi(qint64 limite);
    void guasto(const QSqlError& errore);
    QString motivoErrore(int codice) const;

    QString percorso_;
    Registro::Limiti limiti_;
    QString connessione_;
    // True only from a successful apri until guasto or chiudi. While it is false, events still
    // pass through regole_, but nothing is written.
    bool attivo_ = false;
    // Error of the last failed statement; codice reads it to choose between retrying and giving
    // up, and to pick the reason shown.
    QSqlError ultimoErrore_;
    Registrazione::Regole regole_;
    QSet<QString> osservati_;
    // Row id of this run in esecuzioni. New collegamenti rows link to it, it receives the run's
    // end, and pruning spares it.
    qint64 esecuzione_ = 0;
    // Id of the collegamenti row still open, 0 when there is none. inizioCollegamento_ is that
    // row's start, used to tell an extension of it from a new stretch.
    qint64 collegamento_ = 0;
    qint64 inizioCollegamento_ = 0;
    // Cleanup timer, a child of this object so it lives on the worker thread; null until apri
    // succeeds.
    QTimer* pulizia_ = nullptr;
};

// Busy and Locked share one text: both mean another process holds the file.
QString ScrittoreRegistro::motivoErrore(int c) const {
    const QString file = QDir::toNativeSeparators(percorso_);
    switch (c) {
    case Full:
        return QStringLiteral("Registro non disponibile: il disco \u00e8 pieno.");
    case ReadOnly:
        return QStringLiteral("Registro non disponibile: il file %1 \u00e8 di sola lettura.")
            .arg(file);
    case CantOpen:
        return QStringLiteral("Registro non disponibile: impossibile aprire o creare il file %1.")
            .arg(file);
    case Busy:
    case Locked:
        return QStringLiteral(
                   "Registro non disponibile: il file %1 \u00e8 bloccato da un altro programma.")
            .arg(file);
    case IoErr:
        return QStringLiteral(
                   "Registro non disponibile: errore di lettura o scrittura del file %1.")
            .arg(file);
    default:
        return QStringLiteral("Registro non disponibile: errore del file %1 (codice %2).")
            .arg(file)
            .arg(c);
    }
}

// Both esegui overloads keep the failing query's error in ultimoErrore_, because the query object
// is gone by the time callers look at it.
bool ScrittoreRegistro::esegui(QSqlQuery& q) {
    if (q.exec())
        return true;
    ultimoErrore_ = q.lastError();
    return false;
}

bool ScrittoreRegistro::esegui(const QString& sql) {
    QSqlQuery q(db());
    if (q.exec(sql))
        return true;
    ultimoErrore_ = q.lastError();
    return false;
}

// Ends a failed transaction; the error that failed it stays the one reported.
void ScrittoreRegistro::annulla() {
    // ROLLBACK can fail as well, and would otherwise replace the error that decides the retries
    // and the reason.
    const QSqlError errore = ultimoErrore_;
    esegui(QStringLiteral("ROLLBACK"));
    ultimoErrore_ = errore;
}

void ScrittoreRegistro::chiudiConnessione() {
    if (!QSqlDatabase::contains(connessione_))
        return;
    {
        QSqlDatabase d = db();
        d.close();
    }
    QSqlDatabase::removeDatabase(connessione_);
}

bool ScrittoreRegistro::mettiDaParte(QString& nuovoNome) {
    // Names the damaged file percorso.guasto- followed by the date, adding -2, -3 and so on while
    // the name is taken.
    const QString data = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QString base = percorso_ + QStringLiteral(".guasto-") + data;
    // isSymLink also catches a dangling link, which exists() reports as missing, so a name held by
    // a link is skipped too.
    for (int n = 2; QFileInfo::exists(base) || QFileInfo(base).isSymLink(); ++n)
        base = percorso_ + QStringLiteral(".guasto-") + data + QStringLiteral("-%1").arg(n);
    // If the main file cannot be moved, nothing is moved, and apri reports the file as damaged and
    // impossible to move.
    if (!QFile::rename(percorso_, base))
        return false;
    // The log and the shared index go with it, under the names SQLite looks for.
    for (const char* suffisso : {"-wal", "-shm"}) {
        const QString s = QString::fromLatin1(suffisso);
        // A failed rename of a side file is ignored, since the main file has already moved.
        if (QFileInfo::exists(percorso_ + s))
            QFile::rename(percorso_ + s, base + s);
    }
    nuovoNome = base;
    return true;
}

// Brings the file from its user_version up to the highest numbered script, each step running its
// script and then raising the version, all in one transaction. It returns false with motivo set
// only for a file newer than the program. guastoFile is set when a script statement fails with
// code 1, SQLite's generic error.
bool ScrittoreRegistro::migra(QString& motivo, bool& guastoFile) {
    int ultima = 0;
    while (QFile::exists(fileSchema(ultima + 1)))
        ++ultima;

    auto versioneFile = [&](int& v) {
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
            ultimoErrore_ = q.lastError();
            return false;
        }
        v = q.value(0).toInt();
        return true;
    };
    int versione = 0;
    if (!versioneFile(versione))
        return false;
    // A newer file is left untouched, and the register stays off.
    if (versione > ultima) {
        motivo = QStringLiteral("Registro non disponibile: il file %1 \u00e8 stato scritto da una "
                                "versione pi\u00f9 recente del programma (schema %2, questa "
                                "versione arriva allo schema %3); non viene modificato.")
                     .arg(QDir::toNativeSeparators(percorso_))
                     .arg(versione)
                     .arg(ultima);
        return false;
    }
    // Already current: no transaction and no write.
    if (versione == ultima)
        return true;
    if (versione == 0) {
        // Only a file without tables takes it; old rows then give their pages
        // back to the disk when the size cap or the retention removes them.
        esegui(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"));
    }
    // IMMEDIATE: a second instance migrating at the same moment waits here,
    // then finds the work done.
    if (!esegui(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Read again under the write lock. If another instance migrated in the meantime, versione now
    // equals ultima, the loop does nothing and COMMIT ends an empty transaction.
    if (!versioneFile(versione)) {
        annulla();
        return false;
    }
    for (int v = versione + 1; v <= ultima; ++v) {
        QFile f(fileSchema(v));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QString& sql : Consulta::istruzioniSchema(QString::fromUtf8(f.readAll()))) {
            if (!esegui(sql)) {
                // A file of someone else's with tables of the same names.
                guastoFile = codice(ultimoErrore_) == 1;
                annulla();
                return false;
            }
        }
        // The version is raised inside the same transaction, so the file holds either the old
        // schema with the old number or the new schema with the new number.
        if (!esegui(QStringLiteral("PRAGMA user_version = %1").arg(v))) {
            annulla();
            return false;
        }
    }
    if (!esegui(QStringLiteral("COMMIT"))) {
        annulla();
        return false;
    }
    // False when another instance did the work, so only an actual upgrade is logged.
    if (versione < ultima)
        qCInfo(lcRegistro, "register schema %d -> %d", versione, ultima);
    return true;
}

// Sorts the file into three cases: Guasto sends it aside to start afresh, NonDisponibile leaves
// motivo explaining why the register is off, and Aperto leaves the connection ready in WAL mode.
// The connection stays registered in every case, and apri closes it when needed.
ScrittoreRegistro::Esito ScrittoreRegistro::apriFile(QString& motivo) {
    const QFileInfo info(percorso_);
    const QString cartella = info.absolutePath();
    // A dangling link counts as existing. Any link or non-regular file is treated as damaged, so
    // it is moved aside rather than followed.
    const bool esiste = info.exists() || info.isSymLink();
    if (esiste && (!info.isFile() || info.isSymLink()))
        return Esito::Guasto;
    if (!QFileInfo(cartella).isDir()) {
        motivo = QStringLiteral("Registro non disponibile: la cartella %1 non esiste.")
                     .arg(QDir::toNativeSeparators(cartella));
        return Esito::NonDisponibile;
    }

    {
        // d is scoped so that no copy outlives the block; later code reaches the connection by
        // name through db().
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connessione_);
        d.setDatabaseName(percorso_);
        // SQLite waits up to attesaBloccoMs for another process's lock before failing with Busy.
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(limiti_.attesaBloccoMs));
        if (!d.open()) {
            ultimoErrore_ = d.lastError();
            const int c = codice(ultimoErrore_);
            // An existing file that will not open in a writable folder is taken as damaged, for
            // any reason other than a full disk.
            if (esiste && c != Full && QFileInfo(cartella).isWritable())
                return Esito::Guasto;
            motivo = !QFileInfo(cartella).isWritable()
                         ? QStringLiteral("Registro non disponibile: la cartella %1 non \u00e8 "
                                          "scrivibile.")
                               .arg(QDir::toNativeSeparators(cartella))
                         : motivoErrore(c);
            return Esito::NonDisponibile;
        }
    }

    // Sorts the last error. Corrupt or NotADb, or CantOpen on a writable existing file, mean
    // damage. ReadOnly or CantOpen blame the folder when it is not writable. Anything else gets
    // motivoErrore's text.
    auto fallito = [&]() {
        const int c = codice(ultimoErrore_);
        if (c == Corrupt || c == NotADb || (esiste && c == CantOpen && info.isWritable()))
            return Esito::Guasto;
        if (c == ReadOnly || c == CantOpen) {
            motivo = !QFileInfo(cartella).isWritable()
                         ? QStringLiteral("Registro non disponibile: la cartella %1 non \u00e8 "
                                          "scrivibile.")
                               .arg(QDir::toNativeSeparators(cartella))
                         : motivoErrore(c);
        } else {
            motivo = motivoErrore(c);
        }
        return Esito::NonDisponibile;
    };

    {
        // A page torn in the middle of the file shows here rather than at
        // some later write.
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
            ultimoErrore_ = q.lastError();
            return fallito();
        }
        // quick_check returns the single row ok on success, and otherwise rows describing the
        // problems.
        if (q.value(0).toString() != u"ok")
            return Esito::Guasto;
    }
    bool guastoFile = false;
    if (!migra(motivo, guastoFile)) {
        if (guastoFile)
            return Esito::Guasto;
        // An empty motivo means an SQL failure, which is sorted like the others; a set motivo is
        // the refusal of a newer schema.
        return motivo.isEmpty() ? fallito() : Esito::NonDisponibile;
    }
    // Only now: a new file gets its first pages through the rollback journal,
    // whose file locks a second instance opening the same new file respects;
    // a header written into a log it cannot see yet would not be.
    {
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !q.next()) {
            ultimoErrore_ = q.lastError();
            return fallito();
        }
        if (q.value(0).toString().compare(u"wal", Qt::CaseInsensitive) != 0) {
            // Native code 8 makes codice return ReadOnly, so fallito explains the refusal as a
            // read-only file or folder.
            ultimoErrore_ = QSqlError({}, {}, QSqlError::ConnectionError, QStringLiteral("8"));
            return fallito();
        }
    }
    esegui(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Safe against a killed process; only a power cut may lose the last commits.
    esegui(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return Esito::Aperto;
}

// Runs on the worker. It opens or recreates the file, retrying while locked, then starts this run
// in one transaction and starts the pruning timer. Every failure ends in a NonDisponibile state
// that carries a reason.
void ScrittoreRegistro::apri(qint64 inizio) {
    // Checked first: without the driver there is no connection whose errors could be sorted.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        const QString motivo =
            QStringLiteral("Registro non disponibile: manca il modulo SQLite di Qt "
                           "(pacchetto libqt6sql6-sqlite).");
        qCWarning(lcRegistro, "%s", qUtf8Printable(motivo));
        emit stato(int(Registro::Stato::NonDisponibile), motivo, {});
        return;
    }
    QString motivo;
    QString avviso;
    Esito esito = apriFile(motivo);
    // Another instance migrating or writing for longer than the busy timeout:
    // try again, as writes do, before going on without the register.
    for (int tentativo = 1; tentativo < 3 && esito == Esito::NonDisponibile; ++tentativo) {
        // Only a lock held by another process is retried. Each attempt already waits up to
        // attesaBloccoMs inside SQLite, so the three attempts together wait about three times
        // that.
        const int c = codice(ultimoErrore_);
        if (c != Busy && c != Locked)
            break;
        // apriFile adds the connection again under the same name, so the previous one is removed
        // first.
        chiudiConnessione();
        motivo.clear();
        esito = apriFile(motivo);
    }
    if (esito == Esito::Guasto) {
        // The file is closed before it is renamed.
        chiudiConnessione();
        QString nuovoNome;
        if (mettiDaParte(nuovoNome)) {
            avviso = QStringLiteral("Il registro era danneggiato: \u00e8 stato spostato in %1 e "
                                    "ne \u00e8 stato iniziato uno nuovo.")
                         .arg(QDir::toNativeSeparators(nuovoNome));
            qCWarning(lcRegistro, "%s", qUtf8Printable(avviso));
            // This attempt opens a new, empty file. If that too is judged damaged, the reason says
            // the file cannot be created.
            esito = apriFile(motivo);
            if (esito == Esito::Guasto)
                motivo = QStringLiteral("Registro non disponibile: impossibile creare il file %1.")
                             .arg(QDir::toNativeSeparators(percorso_));
        } else {
            motivo = QStringLiteral("Registro non disponibile: il file %1 \u00e8 danneggiato e non "
                                    "pu\u00f2 essere spostato.")
                         .arg(QDir::toNativeSeparators(percorso_));
        }
    }
    if (esito != Esito::Aperto) {
        chiudiConnessione();
        // Falls back to the last error's text when no step has set a reason.
        if (motivo.isEmpty())
            motivo = motivoErrore(codice(ultimoErrore_));
        qCWarning(lcRegistro, "%s", qUtf8Printable(motivo));
        emit stato(int(Registro::Stato::NonDisponibile), motivo, avviso);
        return;
    }

    // The watch list, and the presence sessions an earlier run left open:
    // the recent ones go on, the others ended when that run stopped seeing them.
    const qint64 adesso = QDateTime::currentMSecsSinceEpoch();
    QStringList elenco;
    QStringList aperte;
    // One transaction at start: it reads the watch list, closes stale open sessions, lists the
    // sessions kept open and inserts this run's row. Both lists are cleared first because a retry
    // runs the lambda again.
    auto inizia = [&] {
        elenco.clear();
        aperte.clear();
        if (!esegui(QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        QSqlQuery q(db());
        bool ok = q.exec(QStringLiteral("SELECT nominativo FROM osservati ORDER BY nominativo"));
        while (ok && q.next())
            elenco.append(q.value(0).toString());
        QSqlQuery chiudi(db());
        chiudi.prepare(QStringLiteral("UPDATE presenze SET aperta = 0 WHERE aperta = 1 AND "
                                      "ultimo < ?"));
        // Closes sessions last seen more than ripresaPresenzeMs before this run began. With inizio
        // 1,000,000, adesso 1,000,400 and ripresaPresenzeMs 600,000, those with ultimo below
        // 400,000 are closed.
        chiudi.addBindValue(std::min(inizio, adesso) - limiti_.ripresaPresenzeMs);
        ok = ok && esegui(chiudi);
        QSqlQuery leggi(db());
        ok = ok && leggi.exec(QStringLiteral("SELECT nominativo FROM presenze WHERE aperta = 1"));
        while (ok && leggi.next())
            aperte.append(leggi.value(0).toString());
        QSqlQuery esecuzione(db());
        esecuzione.prepare(QStringLiteral("INSERT INTO esecuzioni (inizio, fine) VALUES (?, ?)"));
        esecuzione.addBindValue(inizio);
        // The run's end starts at the later of its start and now, so the row never has fine before
        // inizio.
        esecuzione.addBindValue(std::max(inizio, adesso));
        ok = ok && esegui(esecuzione);
        // Taken even when the insert failed; a retry's insert overwrites it.
        esecuzione_ = esecuzione.lastInsertId().toLongLong();
        ok = ok && esegui(QStringLiteral("COMMIT"));
        if (!ok)
            annulla();
        return ok;
    };
    // Another instance holding the lock longer than the busy timeout: try
    // again, as writes do, before going on without the register.
    bool ok = false;
    // Up to three attempts, stopping early on any error other than a lock.
    for (int tentativo = 0; tentativo < 3 && !ok; ++tentativo) {
        ok = inizia();
        const int c = codice(ultimoErrore_);
        if (!ok && c != Busy && c != Locked)
            break;
    }
    if (!ok) {
        // The file opened but the start transaction failed, so the register goes off with the SQL
        // error's reason.
        guasto(ultimoErrore_);
        return;
    }
    // The rules continue the sessions that the file still has open.
    regole_.riprendiPresenze(aperte);
    // The file's list replaces the in-memory set. Names added on the GUI before opening follow as
    // osservato calls queued after this apri.
    osservati_ = QSet<QString>(elenco.cbegin(), elenco.cend());
    attivo_ = true;
    emit osservatiLetti(elenco);
    emit stato(int(Registro::Stato::Attivo), {}, avviso);
    qCInfo(lcRegistro, "register open: %s", qUtf8Printable(percorso_));

    // Pruning runs once at open, then on every timer tick.
    pulisci();
    controllaDimensione();
    pulizia_ = new QTimer(this);
    // Capped at one day because QTimer takes an int of milliseconds, and a day, 86,400,000, fits
    // in one.
    pulizia_->setInterval(int(std::min<qint64>(limiti_.intervalloPuliziaMs, 24LL * 3600 * 1000)));
    connect(pulizia_, &QTimer::timeout, this, [this] {
        pulisci();
        controllaDimensione();
    });
    pulizia_->start();
}

// Turns the register off after an unrecoverable SQL error: it stops the timer, closes the
// connection and reports NonDisponibile. The writer keeps applying rules and sending watch
// notifications.
void ScrittoreRegistro::guasto(const QSqlError& errore) {
    const QString motivo = motivoErrore(codice(errore));
    qCWarning(lcRegistro, "%s (%s)", qUtf8Printable(motivo), qUtf8Printable(errore.text()));
    attivo_ = false;
    if (pulizia_)
        pulizia_->stop();
    chiudiConnessione();
    emit stato(int(Registro::Stato::NonDisponibile), motivo, {});
}

// Applies one event to the rules, notifies about watched stations, then writes what the rules
// produced.
void ScrittoreRegistro::evento(const Evento& e) {
    // Rules run even while the register is off, so their state follows every event whatever
    // happens to the file.
    const Uscita u = regole_.applica(e);
    // The watch list is told even when the file cannot be written.
    if (u.iniziata && osservati_.contains(u.iniziata->nominativo))
        emit osservatoInTrasmissione(u.iniziata->nominativo, u.iniziata->conferenza);
    for (const QString& n : u.aperte)
        if (osservati_.contains(n))
            emit osservatoPresente(n);
    if (!attivo_)
        return;
    // Size is checked only after an actual write.
    if (scrivi(u))
        controllaDimensione();
}

// Returns true only when something was written and committed. Three lock failures in a row, or any
// other error, turn the register off.
bool ScrittoreRegistro::scrivi(const Uscita& u) {
    // Nothing to store means no transaction and no scritto signal.
    const bool niente = u.concluse.isEmpty() && !u.archivio && !u.collegamentoAperto &&
                        !u.collegamentoChiuso && !u.fineEsecuzione;
    if (niente)
        return false;
    // Another instance holding the lock longer than the busy timeout: try again.
    for (int tentativo = 0; tentativo < 3; ++tentativo) {
        if (scriviUnaVolta(u)) {
            emit scritto();
            return true;
        }
        const int c = codice(ultimoErrore_);
        if (c != Busy && c != Locked)
            break;
    }
    guasto(ultimoErrore_);
    return false;
}

// Writes one rule output in a single IMMEDIATE transaction, so other instances see it whole or not
// at all. The ids kept in members change only after COMMIT, so a rolled-back attempt can be
// repeated from the same state.
bool ScrittoreRegistro::scriviUnaVolta(const Uscita& u) {
    if (!esegui(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    auto fallito = [this] {
        annulla();
        return false;
    };
    QSqlDatabase d = db();
    if (!u.concluse.isEmpty()) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("INSERT INTO trasmissioni (inizio, durata, nominativo, tipo, "
                                 "conferenza, operatore, qth, frequenza) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const auto& t : u.concluse) {
            q.addBindValue(t.inizio);
            q.addBindValue(t.durata);
            q.addBindValue(testo(t.nominativo));
            q.addBindValue(int(t.tipo));
            q.addBindValue(testo(t.conferenza));
            q.addBindValue(testo(t.operatore));
            q.addBindValue(testo(t.qth));
            q.addBindValue(testo(t.frequenza));
            if (!esegui(q))
                return fallito();
        }
    }
    if (u.archivio) {
        QSqlQuery chiudi(d);
        chiudi.prepare(
            QStringLiteral("UPDATE presenze SET aperta = 0 WHERE nominativo = ? AND aperta = 1"));
        // Sessions that ended are closed by call sign; only the open row of each one matches.
        for (const QString& n : u.chiuse) {
            chiudi.addBindValue(n);
            if (!esegui(chiudi))
                return fallito();
        }
        // Every session still open was in this archive too.
        QSqlQuery visti(d);
        visti.prepare(
            QStringLiteral("UPDATE presenze SET ultimo = ? WHERE aperta = 1 AND ultimo < ?"));
        visti.addBindValue(u.quandoArchivio);
        visti.addBindValue(u.quandoArchivio);
        if (!esegui(visti))
            return fallito();
        // A session another instance opened for the same call sign is shared.
        QSqlQuery apri(d);
        // The conflict target is the uniqueness of open rows per call sign. An existing open row
        // keeps its primo and takes the later ultimo.
        apri.prepare(QStringLiteral(
            "INSERT INTO presenze (nominativo, primo, ultimo, aperta) VALUES (?, ?, ?, 1) "
            "ON CONFLICT (nominativo) WHERE aperta = 1 DO UPDATE SET "
            "ultimo = max(ultimo, excluded.ultimo)"));
        for (const QString& n : u.aperte) {
            apri.addBindValue(n);
            apri.addBindValue(u.quandoArchivio);
            apri.addBindValue(u.quandoArchivio);
            if (!esegui(apri))
                return fallito();
        }
    }
    // Closes the stretch held in collegamento_, if there is one.
    if (u.collegamentoChiuso && collegamento_ != 0) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("UPDATE collegamenti SET fine = ? WHERE id = ?"));
        q.addBindValue(u.collegamentoChiuso->fine);
        q.addBindValue(collegamento_);
        if (!esegui(q))
            return fallito();
    }
    // A stretch closed in this output resets the local id to 0, so a stretch opened in the same
    // output becomes a new row.
    qint64 collegamento = u.collegamentoChiuso ? 0 : collegamento_;
    if (u.collegamentoAperto) {
        QSqlQuery q(d);
        // Same start as the row already open means the stretch has only grown, so its end is
        // updated instead of inserting a row.
        if (collegamento != 0 && inizioCollegamento_ == u.collegamentoAperto->inizio) {
            q.prepare(QStringLiteral("UPDATE collegamenti SET fine = ? WHERE id = ?"));
            q.addBindValue(u.collegamentoAperto->fine);
            q.addBindValue(collegamento);
            if (!esegui(q))
                return fallito();
        } else {
            q.prepare(QStringLiteral("INSERT INTO collegamenti (esecuzione, conferenza, inizio, "
                                     "fine) VALUES (?, ?, ?, ?)"));
            q.addBindValue(esecuzione_);
            q.addBindValue(testo(u.collegamentoAperto->conferenza));
            q.addBindValue(u.collegamentoAperto->inizio);
            q.addBindValue(u.collegamentoAperto->fine);
            if (!esegui(q))
                return fallito();
            collegamento = q.lastInsertId().toLongLong();
        }
    }
    // Stores the run's end and whether it concluded on this run's row.
    if (u.fineEsecuzione) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("UPDATE esecuzioni SET fine = ?, conclusa = ? WHERE id = ?"));
        q.addBindValue(*u.fineEsecuzione);
        q.addBindValue(u.conclusa ? 1 : 0);
        q.addBindValue(esecuzione_);
        if (!esegui(q))
            return fallito();
    }
    if (!esegui(QStringLiteral("COMMIT")))
        return fallito();
    // Committed: the ids kept in members now match the file.
    collegamento_ = collegamento;
    if (u.collegamentoAperto)
        inizioCollegamento_ = u.collegamentoAperto->inizio;
    return true;
}

// Updates the in-memory set first, so notifications follow the list even while the file is off.
// Adding a name already present, or removing an absent one, changes nothing in the file.
void ScrittoreRegistro::osservato(const QString& nominativo, bool aggiungi) {
    if (aggiungi)
        osservati_.insert(nominativo);
    else
        osservati_.remove(nominativo);
    if (!attivo_)
        return;
    QSqlQuery q(db());
    if (aggiungi) {
        q.prepare(QStringLiteral(
            "INSERT INTO osservati (nominativo, aggiunto) VALUES (?, ?) ON CONFLICT DO NOTHING"));
        q.addBindValue(nominativo);
        q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    } else {
        q.prepare(QStringLiteral("DELETE FROM osservati WHERE nominativo = ?"));
        q.addBindValue(nominativo);
    }
    // A failed write turns the whole register off.
    if (!esegui(q)) {
        guasto(ultimoErrore_);
        return;
    }
    // The sorted list goes back to Registro, which replaces its own set with it.
    QStringList elenco(osservati_.cbegin(), osservati_.cend());
    elenco.sort();
    emit osservatiLetti(elenco);
    emit scritto();
}

// In one transaction, deletes transmissions begun before limite, closed sessions last seen before
// it and runs that ended before it, except this run. A failure is rolled back, only ultimoErrore_
// keeps the cause, and the register stays on.
void ScrittoreRegistro::eliminaPrimaDi(qint64 limite) {
    QSqlDatabase d = db();
    QSqlQuery t(d);
    t.prepare(QStringLiteral("DELETE FROM trasmissioni WHERE inizio < ?"));
    t.addBindValue(limite);
    QSqlQuery p(d);
    p.prepare(QStringLiteral("DELETE FROM presenze WHERE aperta = 0 AND ultimo < ?"));
    p.addBindValue(limite);
    // Their connected stretches go with the runs.
    QSqlQuery e(d);
    e.prepare(QStringLiteral("DELETE FROM esecuzioni WHERE fine < ? AND id <> ?"));
    e.addBindValue(limite);
    e.addBindValue(esecuzione_);
    if (!esegui(QStringLiteral("BEGIN IMMEDIATE")))
        return;
    if (esegui(t) && esegui(p) && esegui(e)) {
        if (esegui(QStringLiteral("COMMIT")))
            return;
    }
    annulla();
}

void ScrittoreRegistro::pulisci() {
    if (!attivo_)
        return;
    eliminaPrimaDi(QDateTime::currentMSecsSinceEpoch() - limiti_.conservazioneMs);
    esegui(QStringLiteral("PRAGMA incremental_vacuum"));
}

qint64 ScrittoreRegistro::byteUsati() {
    auto valore = [&](const char* pragma) -> qint64 {
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma))) || !q.next())
            return 0;
        return q.value(0).toLongLong();
    };
    return (valore("page_count") - valore("freelist_count")) * valore("page_size");
}

void ScrittoreRegistro::controllaDimensione() {
    if (!attivo_)
        return;
    // Trimmed well before the cap so that no single write reaches it; the
    // freed pages go back to the disk.
    const qint64 soglia = limiti_.dimensioneMassima * 8 / 10;
    const qint64 obiettivo = limiti_.dimensioneMassima * 6 / 10;
    // With a cap of 100 MB, trimming starts above 80 MB and continues until usage is at most 60
    // MB, for at most 40 rounds.
    if (byteUsati() <= soglia)
        return;
    for (int giro = 0; giro < 40 && byteUsati() > obiettivo; ++giro) {
        QSqlQuery q(db());
        // Finds the oldest and newest timestamps among the rows pruning may delete; an all-NULL
        // result means nothing is left to trim.
        q.prepare(QStringLiteral("SELECT min(t), max(t) FROM ("
                                 " SELECT min(inizio) AS t FROM trasmissioni UNION ALL"
                                 " SELECT min(ultimo) FROM presenze WHERE aperta = 0 UNION ALL"
                                 " SELECT min(fine) FROM esecuzioni WHERE id <> ? UNION ALL"
                                 " SELECT max(inizio) FROM trasmissioni UNION ALL"
                                 " SELECT max(ultimo) FROM presenze)"));
        q.addBindValue(esecuzione_);
        if (!esegui(q) || !q.next() || q.value(0).isNull())
            break;
        // Each round deletes the oldest tenth of the span: with primo 0 and ultimo 1,000,000 it
        // deletes rows before 100,000. The minimum of 1 ms keeps a span under 10 ms moving
        // forward.
        const qint64 primo = q.value(0).toLongLong();
        const qint64 ultimo = q.value(1).toLongLong();
        // A tenth of the time kept at a time, the oldest first.
        eliminaPrimaDi(primo + std::max<qint64>((ultimo - primo) / 10, 1));
    }
    esegui(QStringLiteral("PRAGMA incremental_vacuum"));
    qCInfo(lcRegistro, "register trimmed to %lld bytes", byteUsati());
}

// Stops writing, then checkpoints and optimizes only if the connection exists. A second call finds
// nothing to do.
void ScrittoreRegistro::chiudi() {
    attivo_ = false;
    if (pulizia_) {
        pulizia_->stop();
        delete pulizia_;
        pulizia_ = nullptr;
    }
    if (QSqlDatabase::contains(connessione_)) {
        // Leaves the main file whole, without a log to replay.
        esegui(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        esegui(QStringLiteral("PRAGMA optimize"));
    }
    chiudiConnessione();
}

// ---- The GUI thread's side ----

QString Registro::nomeFile() {
    return QStringLiteral("registro.sqlite");
}

const char* Registro::categoriaLog() {
    return "cvn.register";
}

Registro::Registro(const QString& percorsoFile, QObject* parent)
    : Registro(percorsoFile, Limiti{}, parent) {}

Registro::Registro(const QString& percorsoFile, const Limiti& limiti, QObject* parent)
    : QObject(parent)
    , percorso_(percorsoFile)
    , limiti_(limiti) {}

// Sends Fine if termina was never called, then queues the shutdown behind it on the worker thread.
Registro::~Registro() {
    if (!terminato_)
        termina(QDateTime::currentMSecsSinceEpoch());
    if (thread_) {
        ScrittoreRegistro* s = scrittore_;
        // Quits from inside, after every event queued before it.
        QMetaObject::invokeMethod(
            s,
            [s] {
                s->chiudi();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        // The program is ending: what is queued is a few small transactions.
        if (!thread_->wait(15000))
            qCWarning(lcRegistro, "register writer still busy at exit");
        else
            delete scrittore_;
        delete thread_;
    }
}

// An empty avviso keeps the previous warning, so a later state change does not erase the notice
// about a moved damaged file.
void Registro::impostaStato(Stato stato, const QString& motivo, const QString& avviso) {
    stato_ = stato;
    motivo_ = motivo;
    if (!avviso.isEmpty())
        avviso_ = avviso;
    emit statoCambiato();
}

// Starts the writer only once; later calls do nothing. The connections use this object as context,
// so the writer's signals reach it queued on its own thread.
void Registro::apri(qint64 inizioMs) {
    if (thread_)
        return;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("registro"));
    // Created here and moved to thread_. From then on it is reached through queued calls, except
    // in the destructor once the thread has stopped.
    scrittore_ = new ScrittoreRegistro(percorso_, limiti_);
    scrittore_->moveToThread(thread_);
    connect(scrittore_, &ScrittoreRegistro::stato, this,
            [this](int s, const QString& motivo, const QString& avviso) {
                impostaStato(Stato(s), motivo, avviso);
            });
    connect(scrittore_, &ScrittoreRegistro::scritto, this, &Registro::scritto);
    connect(scrittore_, &ScrittoreRegistro::osservatiLetti, this, [this](const QStringList& l) {
        osservati_ = QSet<QString>(l.cbegin(), l.cend());
        emit osservatiCambiati();
    });
    connect(scrittore_, &ScrittoreRegistro::osservatoPresente, this, &Registro::osservatoPresente);
    connect(scrittore_, &ScrittoreRegistro::osservatoInTrasmissione, this,
            &Registro::osservatoInTrasmissione);
    thread_->start();
    impostaStato(Stato::InApertura, {}, {});
    ScrittoreRegistro* s = scrittore_;
    // Queued before the watch names and the buffered events, so the worker opens the file before
    // handling any of them.
    QMetaObject::invokeMethod(
        s, [s, inizioMs] { s->apri(inizioMs); }, Qt::QueuedConnection);
    // The watch list as known before the file was read joins the file's.
    for (const QString& n : std::as_const(osservati_))
        QMetaObject::invokeMethod(
            s, [s, n] { s->osservato(n, true); }, Qt::QueuedConnection);
    // Buffered events go through invia, now that scrittore_ exists.
    for (Registrazione::Evento& e : inAttesa_)
        invia(std::move(e));
    inAttesa_.clear();
}

// Once Fine has been seen, every later event is dropped; the Fine itself still goes out.
void Registro::invia(Registrazione::Evento e) {
    if (terminato_)
        return;
    if (e.tipo == Registrazione::Evento::Fine)
        terminato_ = true;
    if (!scrittore_) {
        // Before apri, up to attesaMassima events are kept; once the buffer is full, later events
        // are dropped.
        if (inAttesa_.size() < attesaMassima)
            inAttesa_.append(std::move(e));
        return;
    }
    ScrittoreRegistro* s = scrittore_;
    QMetaObject::invokeMethod(
        s, [s, e = std::move(e)] { s->evento(e); }, Qt::QueuedConnection);
}

void Registro::talker(qint64 quando, const QString& nominativo, const QString& conferenza,
                      const QString& operatore, const QString& qth, const QString& frequenza) {
    Registrazione::Evento e;
    e.tipo = Registrazione::Evento::Talker;
    e.quando = quando;
    e.nominativo = nominativo;
    e.conferenza = conferenza;
    e.operatore = operatore;
    e.qth = qth;
    e.frequenza = frequenza;
    invia(std::move(e));
}

namespace {
Registrazione::Evento semplice(Registrazione::Evento::Tipo tipo, qint64 quando) {
    Registrazione::Evento e;
    e.tipo = tipo;
    e.quando = quando;
    return e;
}
} // namespace

void Registro::fineRicezione(qint64 quando) {
    invia(semplice(Registrazione::Evento::FineRicezione, quando));
}

void Registro::disconnessione(qint64 quando) {
    invia(semplice(Registrazione::Evento::Disconnessione, quando));
}

void Registro::chiusuraEchoLink(qint64 quando) {
    invia(semplice(Registrazione::Evento::ChiusuraEchoLink, quando));
}

void Registro::conferenza(qint64 quando, const QString& nome) {
    auto e = semplice(Registrazione::Evento::Conferenza, quando);
    e.conferenza = nome;
    invia(std::move(e));
}

void Registro::minuto(qint64 quando) {
    invia(semplice(Registrazione::Evento::Minuto, quando));
}

void Registro::termina(qint64 quando) {
    invia(semplice(Registrazione::Evento::Fine, quando));
}

void Registro::archivioLetto(qint64 quando, const QStringList& nominativi) {
    // Ignores empty lists and snapshots no newer than the last one sent.
    if (nominativi.isEmpty() || quando <= ultimoArchivio_)
        return;
    ultimoArchivio_ = quando;
    auto e = semplice(Registrazione::Evento::Archivio, quando);
    e.nominativi = nominativi;
    invia(std::move(e));
}

void Registro::archivioLetto(qint64 quando, const std::vector<ArchivioUC::RigaTabella>& righe) {
    // Unlike the other overload, it also stops after termina, because the queued path below
    // bypasses invia.
    if (righe.empty() || quando <= ultimoArchivio_ || terminato_)
        return;
    ultimoArchivio_ = quando;
    // The GUI thread only copies the rows' bytes; the worker decodes them.
    auto copia = std::make_shared<const std::vector<ArchivioUC::RigaTabella>>(righe);
    // Before apri, the names are decoded here so the event can be buffered like the others.
    if (!scrittore_) {
        QStringList nominativi;
        nominativi.reserve(qsizetype(copia->size()));
        for (const auto& r : *copia)
            nominativi.append(r.nominativo());
        auto e = semplice(Registrazione::Evento::Archivio, quando);
        e.nominativi = std::move(nominativi);
        invia(std::move(e));
        return;
    }
    ScrittoreRegistro* s = scrittore_;
    QMetaObject::invokeMethod(
        s,
        [s, quando, copia] {
            Registrazione::Evento e;
            e.tipo = Registrazione::Evento::Archivio;
            e.quando = quando;
            e.nominativi.reserve(qsizetype(copia->size()));
            for (const auto& r : *copia)
                e.nominativi.append(r.nominativo());
            s->evento(e);
        },
        Qt::QueuedConnection);
}

// The GUI's own copy, sorted; it can differ from the file's list until the worker answers.
QStringList Registro::osservati() const {
    QStringList elenco(osservati_.cbegin(), osservati_.cend());
    elenco.sort();
    return elenco;
}

namespace {
// Trimmed and upper-cased, so ' ab1cd ' and 'AB1CD' are one entry.
QString normalizzato(const QString& nominativo) {
    return nominativo.trimmed().toUpper();
}
} // namespace

bool Registro::osservato(const QString& nominativo) const {
    return osservati_.contains(normalizzato(nominativo));
}

// Before apri the name lives only in osservati_; apri sends it to the writer then.
void Registro::aggiungiOsservato(const QString& nominativo) {
    const QString n = normalizzato(nominativo);
    if (n.isEmpty() || osservati_.contains(n))
        return;
    osservati_.insert(n);
    emit osservatiCambiati();
    if (ScrittoreRegistro* s = scrittore_)
        QMetaObject::invokeMethod(
            s, [s, n] { s->osservato(n, true); }, Qt::QueuedConnection);
}

void Registro::rimuoviOsservato(const QString& nominativo) {
    const QString n = normalizzato(nominativo);
    if (!osservati_.remove(n))
        return;
    emit osservatiCambiati();
    if (ScrittoreRegistro* s = scrittore_)
        QMetaObject::invokeMethod(
            s, [s, n] { s->osservato(n, false); }, Qt::QueuedConnection);
}

// Waits up to ms until the worker has handled everything queued before this call. A lambda queued
// behind those items releases the semaphore, and shared ownership keeps the semaphore alive if the
// wait times out first.
bool Registro::attendiScritture(int ms) {
    // With no writer, or a thread that has stopped, there is nothing to wait for.
    if (!scrittore_ || !thread_->isRunning())
        return true;
    auto fatto = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        scrittore_, [fatto] { fatto->release(); }, Qt::QueuedConnection);
    if (!fatto->tryAcquire(1, ms))
        return false;
    // The worker's reports (state, watch list) reach this object now.
    QCoreApplication::sendPostedEvents(this);
    return true;
}

#include "registro.moc"
