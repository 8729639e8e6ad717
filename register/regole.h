#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What the register keeps, decided in one place: a pure state machine that
// turns the monitor's events into the rows to write. No clock, no file, no
// thread: the store feeds it and writes what it returns.
namespace Registrazione {

// Stored in trasmissioni.tipo.
enum class TipoStazione : int { User = 0, Link = 1, Conferenza = 2 };

// The window's rules: a conference is named between asterisks, a radio link
// or repeater ends with "-L" or "-R", anything else is a user.
TipoStazione tipoStazione(const QString& nominativo);

struct Trasmissione {
    qint64 inizio = 0;
    qint64 durata = 0;
    QString nominativo;
    TipoStazione tipo = TipoStazione::User;
    // The conference it came through.
    QString conferenza;
    // What the node database said of the station when it was named.
    QString operatore;
    QString qth;
    QString frequenza;
    bool operator==(const Trasmissione&) const = default;
};

struct Evento {
    enum Tipo {
        // The talking-station analysis named a talker.
        Talker,
        // The receive indicator went off.
        FineRicezione,
        // EchoLink dropped its connection.
        Disconnessione,
        // EchoLink announced its closing.
        ChiusuraEchoLink,
        // An archive was read successfully: `nominativi` are its call signs.
        Archivio,
        // The network conference EchoLink is connected to, empty for none.
        Conferenza,
        // The window's minute tick: the run is still alive.
        Minuto,
        // The program ends.
        Fine,
    };
    Tipo tipo = Minuto;
    qint64 quando = 0;
    // Talker: the call sign, the conference it came through and the node
    // database's lines. Conferenza: only `conferenza`.
    QString nominativo;
    QString conferenza;
    QString operatore;
    QString qth;
    QString frequenza;
    QStringList nominativi;
};

// A stretch of the run connected to a network conference.
struct Collegamento {
    QString conferenza;
    qint64 inizio = 0;
    qint64 fine = 0;
    bool operator==(const Collegamento&) const = default;
};

// The rows one event asks for.
struct Uscita {
    // Transmissions that ended: one row each.
    QList<Trasmissione> concluse;
    // A transmission that started (the watch list is told of it).
    std::optional<Trasmissione> iniziata;
    // An archive that counts: the presence sessions it opens and closes at
    // `quandoArchivio`; every other open session was seen again then.
    bool archivio = false;
    qint64 quandoArchivio = 0;
    QStringList aperte;
    QStringList chiuse;
    // The connected stretch that started, was extended or ended.
    std::optional<Collegamento> collegamentoAperto;
    std::optional<Collegamento> collegamentoChiuso;
    // The run's end moves to this time (every event that proves it alive).
    std::optional<qint64> fineEsecuzione;
    bool conclusa = false;
};

class Regole {
public:
    Uscita applica(const Evento& e);

    // Sessions still open from an earlier run that was seen recently: they
    // continue rather than start again.
    void riprendiPresenze(const QStringList& aperte);

    const std::optional<Trasmissione>& inCorso() const { return inCorso_; }
    QStringList presenti() const;

private:
    void chiudiTrasmissione(qint64 quando, Uscita& u);

    std::optional<Trasmissione> inCorso_;
    std::optional<Collegamento> collegamento_;
    QSet<QString> presenti_;
    qint64 ultimoArchivio_ = 0;
    bool concluso_ = false;
};

} // namespace Registrazione
