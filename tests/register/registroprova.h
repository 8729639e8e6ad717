/*
 * Builds a throwaway SQLite register for the tests by running the numbered schema scripts in
 * order, then lets a test insert transmissions, presences, runs and watched call signs one row at
 * a time. Each object opens its own named connection to the file and removes it when destroyed, so
 * the file can be read by other code afterwards. Any SQL error stops the whole test run at once.
 */
#pragma once

// A small register file for the tests, built from the schema files as the
// store's migrations would build it, and rows put in by hand.

#include "register/schemaregistro.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

class RegistroProva {
public:
    explicit RegistroProva(const QString& percorso)
        : nome_(QUuid::createUuid().toString()) {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome_);
        db.setDatabaseName(percorso);
        if (!db.open())
            qFatal("%s", qPrintable(db.lastError().text()));
        // A test's file need not survive a power cut.
        esegui(QStringLiteral("PRAGMA synchronous=OFF"), {});
        QDir cartella(QStringLiteral(CVN_SCHEMA_DIR));
        // Runs 1.sql, 2.sql and so on, and stops at the first number whose file cannot be opened,
        // so a gap in the numbering ends the schema there.
        for (int versione = 1;; ++versione) {
            QFile f(cartella.filePath(QStringLiteral("%1.sql").arg(versione)));
            if (!f.open(QIODevice::ReadOnly))
                break;
            for (const QString& i : Consulta::istruzioniSchema(QString::fromUtf8(f.readAll())))
                esegui(i, {});
        }
    }
    ~RegistroProva() { QSqlDatabase::removeDatabase(nome_); }

    void esegui(const QString& testo, const QVariantList& valori) {
        QSqlQuery q(QSqlDatabase::database(nome_));
        q.prepare(testo);
        for (const QVariant& v : valori)
            q.addBindValue(v);
        // qFatal aborts the process, so a bad row or bad schema ends every remaining test, not
        // only the current one.
        if (!q.exec())
            qFatal("%s: %s", qPrintable(testo), qPrintable(q.lastError().text()));
    }
    void trasmissione(qint64 inizio, qint64 durata, const QString& nominativo,
                      const QString& operatore = QStringLiteral(""),
                      const QString& qth = QStringLiteral(""),
                      const QString& conferenza = QStringLiteral("*VESTORA*")) {
        // Every inserted transmission has tipo 0 and, by default, an empty operator and qth.
        esegui(QStringLiteral("INSERT INTO trasmissioni (inizio, durata, nominativo, tipo, "
                              "conferenza, operatore, qth) VALUES (?, ?, ?, 0, ?, ?, ?)"),
               {inizio, durata, nominativo, conferenza, operatore, qth});
    }
    void presenza(qint64 primo, qint64 ultimo, const QString& nominativo, bool aperta = false) {
        esegui(QStringLiteral(
                   "INSERT INTO presenze (nominativo, primo, ultimo, aperta) VALUES (?, ?, ?, ?)"),
               {nominativo, primo, ultimo, aperta ? 1 : 0});
    }
    void esecuzione(qint64 inizio, qint64 fine) {
        // Runs are always stored as finished, with conclusa set to 1.
        esegui(QStringLiteral("INSERT INTO esecuzioni (inizio, fine, conclusa) VALUES (?, ?, 1)"),
               {inizio, fine});
    }
    void osservato(const QString& nominativo) {
        esegui(QStringLiteral("INSERT INTO osservati (nominativo, aggiunto) VALUES (?, 0)"),
               {nominativo});
    }

private:
    QString nome_;
};

// A local moment as ms since the epoch.
inline qint64 ms(QDate giorno, QTime ora) {
    // The time is read as local, so test days and hours match what the window shows.
    return QDateTime(giorno, ora).toMSecsSinceEpoch();
}
