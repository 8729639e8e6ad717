/*
 * Holds the register window's Italian texts: the title, the three tab names, the column headers of
 * each tab (six, four and five), the period labels and the messages whose %1 and %2 are filled in
 * with QString::arg.
 */
#pragma once

// Every text of the register's window and files, in one place.

#include <QString>
#include <QStringList>

namespace Consulta::Testi {

inline const QString titolo = QStringLiteral("Registro");
inline const QString schedaUltimi = QStringLiteral("Ultimi ascoltati");
inline const QString schedaPresenze = QStringLiteral("Presenze");
inline const QString schedaAttivita = QStringLiteral("Attività");

// Each list gives one header per column, in display order, for the tab of the same name.
inline const QStringList colonneUltimi = {
    QStringLiteral("Ora"), QStringLiteral("Nominativo"), QStringLiteral("Operatore"),
    QStringLiteral("QTH"), QStringLiteral("Conferenza"), QStringLiteral("Durata")};
inline const QStringList colonnePresenze = {
    QStringLiteral("Nominativo"), QStringLiteral("Primo visto"), QStringLiteral("Ultimo visto"),
    QStringLiteral("Minuti in rete")};
inline const QStringList colonneAttivita = {
    QStringLiteral("Periodo"), QStringLiteral("Inizio"), QStringLiteral("Trasmissioni"),
    QStringLiteral("Minuti in aria"), QStringLiteral("Monitor in funzione (%)")};
// Labels for the Periodo column of the activity tab, by hour and by day.
inline const QString periodoOra = QStringLiteral("ora");
inline const QString periodoGiorno = QStringLiteral("giorno");

// %1 takes the path of the file that was looked for.
inline const QString registroAssente =
    QStringLiteral("Il registro non è disponibile: il file %1 non esiste ancora.");
inline const QString registroSenzaDriver = QStringLiteral(
    "Il registro non è disponibile: manca il supporto SQLite di Qt (libqt6sql6-sqlite).");
inline const QString registroIlleggibile = QStringLiteral("Il registro non si può leggere: %1");
// %1 takes the file being written and %2 the reason it failed.
inline const QString esportazioneFallita = QStringLiteral("Impossibile scrivere il file %1: %2");
} // namespace Consulta::Testi
