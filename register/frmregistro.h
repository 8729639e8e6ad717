#pragma once

// The register window: the last heard stations, the day's presences and the
// activity chart, read through Consulta::Interrogazioni off the GUI thread.

#include "register/interrogazioni.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace Consulta {

// Transmissions newest first, fetched a page at a time as the view scrolls.
class ModelloUltimi : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ModelloUltimi(Interrogazioni* interrogazioni, QObject* parent = nullptr);

    // Empties the model and asks for the first page of this call sign (all
    // stations when empty).
    void carica(const QString& nominativo);
    const QString& nominativo() const { return nominativo_; }
    const Trasmissione& riga(int r) const { return righe_.at(r); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& indice, int ruolo) const override;
    QVariant headerData(int sezione, Qt::Orientation o, int ruolo) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    static constexpr int primaPagina = 100;
    static constexpr int pagina = 500;

signals:
    // A page has arrived (the first after carica() included).
    void paginaArrivata(int righe);

private:
    void arrivo(int richiesta, const QList<Trasmissione>& righe);

    Interrogazioni* interrogazioni_;
    QList<Trasmissione> righe_;
    QString nominativo_;
    int attesa_ = 0;
    bool finito_ = true;
};

class ModelloPresenze : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void imposta(QList<Presenza> righe);
    const Presenza& riga(int r) const { return righe_.at(r); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& indice, int ruolo) const override;
    QVariant headerData(int sezione, Qt::Orientation o, int ruolo) const override;

private:
    QList<Presenza> righe_;
};

// Transmissions and minutes on air per hour and per day, the periods in which
// the monitor was not running hatched. Drawn here: fixed colours whatever the
// theme, and the same pixels for a test as for a user.
class GraficoAttivita : public QWidget {
    Q_OBJECT
public:
    explicit GraficoAttivita(QWidget* parent = nullptr);
    void imposta(const Attivita& attivita);
    const Attivita& attivita() const { return attivita_; }
    // Where a period's column lies: panel 0 the hours, 1 the days.
    QRectF colonna(int pannello, int indice) const;
    // The values as a sentence, for screen readers.
    static QString descrizione(const Attivita& attivita);

    static const QColor coloreTrasmissioni;
    static const QColor coloreMinuti;
    static const QColor coloreSpento;

    QSize sizeHint() const override { return {720, 440}; }
    QSize minimumSizeHint() const override { return {480, 320}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRectF areaPannello(int pannello) const;
    Attivita attivita_;
};

class FrmRegistro : public QWidget {
    Q_OBJECT
public:
    // percorsoFile: the register file, opened read-only.
    explicit FrmRegistro(const QString& percorsoFile, QWidget* parent = nullptr);
    ~FrmRegistro() override;

    enum Scheda { Ultimi, Presenze, Attivita };

    // The clock the views use ("today", the last 24 hours); tests set their own.
    void impostaOrologio(std::function<QDateTime()> adesso);
    // Reloads the shown view.
    void aggiorna();

    QTabWidget* schede() const { return schede_; }
    QLineEdit* filtro() const { return filtro_; }
    QDateEdit* giorno() const { return giorno_; }
    QTableView* vistaUltimi() const { return vistaUltimi_; }
    QTableView* vistaPresenze() const { return vistaPresenze_; }
    GraficoAttivita* grafico() const { return grafico_; }
    QLabel* stato() const { return stato_; }
    ModelloUltimi* modelloUltimi() const { return modelloUltimi_; }
    ModelloPresenze* modelloPresenze() const { return modelloPresenze_; }
    QListWidget* elencoOsservati() const { return osservati_; }
    QPushButton* pulsanteEsporta() const { return esporta_; }
    // The call sign the watch-list buttons act on: the selected row's, or the
    // filter's when no row is selected.
    QString nominativoScelto() const;

public slots:
    // Shows why the register cannot be read; an empty text hides the line.
    void mostraMotivo(const QString& motivo);
    // Why the store cannot record, shown whenever the file itself reads
    // fine: a successful read must not hide it.
    void mostraMotivoArchivio(const QString& motivo);
    // The watch list as the store holds it.
    void impostaOsservati(const QStringList& nominativi);
    // Reads the watch list from the file (when no store is at hand).
    void rileggiOsservati();
    // Writes the shown view as CSV to this file, off the GUI thread.
    void esportaIn(const QString& percorso);

signals:
    // A station was chosen (double click or Enter on a row).
    void stazioneScelta(const QString& nominativo);
    // The user asks the store to watch, or stop watching, this call sign.
    void osservaRichiesto(const QString& nominativo);
    void nonOsservareRichiesto(const QString& nominativo);
    // A view has received its data.
    void vistaAggiornata(int scheda);
    void esportazioneConclusa(bool riuscita, const QString& testo);

private:
    void creaControlli();
    void applicaFiltro();
    void sceltaDa(const QModelIndex& indice);
    void chiediEsportazione();
    void rispostaErrore(int richiesta, const QString& motivo);

    Interrogazioni* interrogazioni_;
    std::function<QDateTime()> adesso_;
    QLabel* stato_ = nullptr;
    QString motivoLettura_;
    QString motivoArchivio_;
    QLineEdit* filtro_ = nullptr;
    QTimer* ritardoFiltro_ = nullptr;
    QTabWidget* schede_ = nullptr;
    QTableView* vistaUltimi_ = nullptr;
    QDateEdit* giorno_ = nullptr;
    QTableView* vistaPresenze_ = nullptr;
    GraficoAttivita* grafico_ = nullptr;
    QPushButton* esporta_ = nullptr;
    QPushButton* osserva_ = nullptr;
    QPushButton* nonOsservare_ = nullptr;
    QListWidget* osservati_ = nullptr;
    QLabel* esito_ = nullptr;
    ModelloUltimi* modelloUltimi_ = nullptr;
    ModelloPresenze* modelloPresenze_ = nullptr;
    int attesaPresenze_ = 0;
    int attesaAttivita_ = 0;
    int attesaOsservati_ = 0;
    int attesaEsporta_ = 0;
};

// Binds the window to the register's store: the reason it cannot record, its
// watch list, and the changes the user asks for. Any store with stato(),
// motivo(), osservati(), aggiungiOsservato(), rimuoviOsservato() and the
// signals statoCambiato() and osservatiCambiati() will do: the window layer
// needs none of the store's code.
template <typename Archivio> void collegaArchivio(FrmRegistro* finestra, Archivio& archivio) {
    auto stato = [finestra, &archivio] {
        finestra->mostraMotivoArchivio(
            archivio.stato() == Archivio::Stato::NonDisponibile ? archivio.motivo() : QString());
    };
    QObject::connect(&archivio, &Archivio::statoCambiato, finestra, [finestra, &archivio, stato] {
        stato();
        if (archivio.stato() == Archivio::Stato::Attivo)
            finestra->aggiorna();
    });
    QObject::connect(&archivio, &Archivio::osservatiCambiati, finestra,
                     [finestra, &archivio] { finestra->impostaOsservati(archivio.osservati()); });
    QObject::connect(finestra, &FrmRegistro::osservaRichiesto, &archivio,
                     &Archivio::aggiungiOsservato);
    QObject::connect(finestra, &FrmRegistro::nonOsservareRichiesto, &archivio,
                     &Archivio::rimuoviOsservato);
    finestra->impostaOsservati(archivio.osservati());
    stato();
}

} // namespace Consulta
