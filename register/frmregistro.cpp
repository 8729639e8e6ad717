/*
 * Implements the register window's three views and their models, each filled by asynchronous
 * Interrogazioni requests. Every request returns an id kept in an attesa field, and an answer
 * carrying a different id is dropped, so a late reply to an old filter, day or page never
 * overwrites the current one. ModelloUltimi asks for its first page in carica and for later pages
 * through Qt's canFetchMore and fetchMore as the view scrolls. ModelloPresenze and GraficoAttivita
 * are filled whole by the window. FrmRegistro sends filter, day and tab changes to aggiorna, which
 * asks only for the visible tab, and keeps a read failure and a store reason apart on one status
 * line.
 */
#include "register/frmregistro.h"
#include "register/testiregistro.h"

#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace Consulta {

namespace {

// Rounds milliseconds to the nearest whole minute, halves up: 89,999 ms gives 1 and 90,000 ms
// gives 2. The chart rounds bar heights the same way, so the description and the drawing agree.
QString minuti(qint64 ms) {
    return QString::number((ms + 30'000) / 60'000);
}

} // namespace

// ---- Last heard ----

ModelloUltimi::ModelloUltimi(Interrogazioni* interrogazioni, QObject* parent)
    : QAbstractTableModel(parent)
    , interrogazioni_(interrogazioni) {
    connect(interrogazioni_, &Interrogazioni::ultimiPronti, this, &ModelloUltimi::arrivo);
    // An error for the pending request only clears attesa_, so canFetchMore lets the view ask
    // again; the rows already held and finito_ stay as they were.
    connect(interrogazioni_, &Interrogazioni::errore, this, [this](int richiesta, const QString&) {
        if (richiesta == attesa_)
            attesa_ = 0;
    });
}

void ModelloUltimi::carica(const QString& nominativo) {
    // A reset rather than a row removal invalidates every index the views hold. squeeze releases
    // the memory of a long scrolled list, and finito_ turns false so that a full first page can be
    // followed by more.
    beginResetModel();
    righe_.clear();
    righe_.squeeze();
    nominativo_ = nominativo;
    finito_ = false;
    endResetModel();
    // The first page is asked for here with an empty key, not through fetchMore, which
    // canFetchMore refuses while righe_ is empty.
    attesa_ = interrogazioni_->ultimi(nominativo_, {}, primaPagina);
}

void ModelloUltimi::arrivo(int richiesta, const QList<Trasmissione>& righe) {
    // An answer to an earlier filter is dropped.
    if (richiesta != attesa_)
        return;
    attesa_ = 0;
    // A page shorter than asked ends the list. Example: the first page asks 100 and gets 37, so
    // finito_ is set and no more pages are asked; 100 rows back leave it open, and the next
    // fetchMore asks for 500.
    const int attese = righe_.isEmpty() ? primaPagina : pagina;
    if (righe.size() < attese)
        finito_ = true;
    // An empty page inserts no rows, yet paginaArrivata still fires, so the window clears its
    // status and reports the view as updated.
    if (!righe.isEmpty()) {
        beginInsertRows({}, int(righe_.size()), int(righe_.size() + righe.size() - 1));
        righe_.append(righe);
        endInsertRows();
    }
    emit paginaArrivata(int(righe.size()));
}

int ModelloUltimi::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(righe_.size());
}

int ModelloUltimi::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Testi::colonneUltimi.size());
}

QVariant ModelloUltimi::data(const QModelIndex& indice, int ruolo) const {
    if (!indice.isValid() || indice.row() >= righe_.size())
        return {};
    const Trasmissione& t = righe_.at(indice.row());
    // Accessible text is the display text, so a screen reader reads each cell exactly as shown.
    if (ruolo == Qt::DisplayRole || ruolo == Qt::AccessibleTextRole) {
        switch (indice.column()) {
        case 0:
            return testoOra(t.inizio);
        case 1:
            return t.nominativo;
        case 2:
            return t.operatore;
        case 3:
            return t.qth;
        case 4:
            return t.conferenza;
        case 5:
            return testoDurata(t.durata);
        }
    }
    // Only the duration column is right-aligned, so its values line up down the column.
    if (ruolo == Qt::TextAlignmentRole && indice.column() == 5)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant ModelloUltimi::headerData(int sezione, Qt::Orientation o, int ruolo) const {
    if (o == Qt::Horizontal && ruolo == Qt::DisplayRole && sezione >= 0 &&
        sezione < Testi::colonneUltimi.size())
        return Testi::colonneUltimi.at(sezione);
    return QAbstractTableModel::headerData(sezione, o, ruolo);
}

bool ModelloUltimi::canFetchMore(const QModelIndex& parent) const {
    // Four conditions: top level only; the list may have more rows; no page is already pending,
    // because views call this repeatedly while scrolling and each call would otherwise send a
    // duplicate request; and the first page from carica is already in.
    return !parent.isValid() && !finito_ && attesa_ == 0 && !righe_.isEmpty();
}

void ModelloUltimi::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    const Trasmissione& ultima = righe_.last();
    // The next page is keyed on the last row held, by its start and id, so paging goes on from
    // that row however long the list has grown.
    attesa_ = interrogazioni_->ultimi(nominativo_, {ultima.inizio, ultima.id, true}, pagina);
}

// ---- Presences ----

void ModelloPresenze::imposta(QList<Presenza> righe) {
    // The day's rows come in one answer with no paging, so the whole list is replaced under a
    // reset.
    beginResetModel();
    righe_ = std::move(righe);
    endResetModel();
}

int ModelloPresenze::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(righe_.size());
}

int ModelloPresenze::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Testi::colonnePresenze.size());
}

QVariant ModelloPresenze::data(const QModelIndex& indice, int ruolo) const {
    if (!indice.isValid() || indice.row() >= righe_.size())
        return {};
    const Presenza& p = righe_.at(indice.row());
    if (ruolo == Qt::DisplayRole || ruolo == Qt::AccessibleTextRole) {
        switch (indice.column()) {
        case 0:
            return p.nominativo;
        case 1:
            return QDateTime::fromMSecsSinceEpoch(p.primo).toString(QStringLiteral("HH:mm"));
        case 2: {
            // Still on the network at midnight: the day's end, not its start.
            const QDateTime ultimo = QDateTime::fromMSecsSinceEpoch(p.ultimo);
            // Example: a station seen from 21:10 until midnight has ultimo at the next day's
            // 00:00, later than primo, and shows 24:00. A single sighting at exactly 00:00 has
            // ultimo equal to primo and still shows 00:00.
            if (p.ultimo > p.primo && ultimo.time() == QTime(0, 0))
                return QStringLiteral("24:00");
            return ultimo.toString(QStringLiteral("HH:mm"));
        }
        case 3:
            return QString::number(p.minuti);
        }
    }
    if (ruolo == Qt::TextAlignmentRole && indice.column() == 3)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant ModelloPresenze::headerData(int sezione, Qt::Orientation o, int ruolo) const {
    if (o == Qt::Horizontal && ruolo == Qt::DisplayRole && sezione >= 0 &&
        sezione < Testi::colonnePresenze.size())
        return Testi::colonnePresenze.at(sezione);
    return QAbstractTableModel::headerData(sezione, o, ruolo);
}

// ---- Activity chart ----

const QColor GraficoAttivita::coloreTrasmissioni(0x20, 0x4a, 0x87);
const QColor GraficoAttivita::coloreMinuti(0xf5, 0x79, 0x00);
const QColor GraficoAttivita::coloreSpento(0xb0, 0xb0, 0xb0);

namespace {

// The left margin holds the transmissions scale and the right margin the wider minutes scale with
// its " min" suffix. Each panel has its title above and its period labels below, and the legend
// strip sits over both panels.
constexpr double margineSinistro = 56;
constexpr double margineDestro = 72;
constexpr double altezzaTitolo = 22;
constexpr double altezzaEtichette = 18;
constexpr double altezzaLegenda = 26;

} // namespace

GraficoAttivita::GraficoAttivita(QWidget* parent)
    : QWidget(parent) {
    // Strong focus puts the chart in the Tab order and lets a click focus it; paintEvent then
    // draws a frame. The background is not auto-filled because paintEvent paints it white itself.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Grafico dell'attività"));
}

void GraficoAttivita::imposta(const Attivita& attivita) {
    attivita_ = attivita;
    // The accessible description is rebuilt with each new data set so that it matches what is
    // drawn; update() schedules one repaint.
    setAccessibleDescription(descrizione(attivita_));
    update();
}

QString GraficoAttivita::descrizione(const Attivita& a) {
    auto elenco = [](const QList<Fascia>& fasce, const QString& formato) {
        QStringList parti;
        for (const Fascia& f : fasce) {
            const QString quando = QDateTime::fromMSecsSinceEpoch(f.inizio).toString(formato);
            // A period with no coverage is reported as monitor off rather than as zero. Example:
            // "14:00 monitor spento" against "14:00 3 trasmissioni, 5 minuti".
            if (f.copertura <= 0)
                parti.append(quando + QStringLiteral(" monitor spento"));
            else
                parti.append(QStringLiteral("%1 %2 trasmissioni, %3 minuti")
                                 .arg(quando)
                                 .arg(f.trasmissioni)
                                 .arg(minuti(f.durata)));
        }
        return parti.join(QStringLiteral("; "));
    };
    return QStringLiteral("Ultime 24 ore: ") + elenco(a.ore, QStringLiteral("HH:00")) +
           QStringLiteral(". Ultimi 30 giorni: ") + elenco(a.giorni, QStringLiteral("dd/MM")) +
           QStringLiteral(".");
}

// Splits the height under the legend into two equal panels, then takes off the title, the label
// strip and a 4-pixel gap. Example at 720×440: each panel gets 207, panel 0 starts at y 48 and
// panel 1 at 255, each 163 high and 592 wide.
QRectF GraficoAttivita::areaPannello(int pannello) const {
    const double alto = altezzaLegenda;
    const double altezza = (height() - alto) / 2.0;
    const double y = alto + pannello * altezza + altezzaTitolo;
    return QRectF(margineSinistro, y, width() - margineSinistro - margineDestro,
                  altezza - altezzaTitolo - altezzaEtichette - 4);
}

QRectF GraficoAttivita::colonna(int pannello, int indice) const {
    const QList<Fascia>& fasce = pannello == 0 ? attivita_.ore : attivita_.giorni;
    const QRectF area = areaPannello(pannello);
    if (fasce.isEmpty())
        return {};
    // Columns share the width equally, so 24 hours across 592 pixels are about 24.7 pixels each.
    // With no periods there is no column, and an empty rectangle comes back.
    const double larghezza = area.width() / double(fasce.size());
    return QRectF(area.left() + indice * larghezza, area.top(), larghezza, area.height());
}

void GraficoAttivita::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // With antialiasing off, the bars and hatching are drawn as hard-edged fills.
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont carattere = font();
    p.setFont(carattere);
    const QFontMetricsF fm(carattere);

    // Legend.
    double x = margineSinistro;
    const double yLegenda = 6;
    // Each legend entry is a 12-pixel square, a 4-pixel gap and its text. x then moves past the
    // text plus 18 pixels, so the next entry follows on the same line.
    auto voce = [&](const QBrush& pennello, const QString& testo) {
        p.fillRect(QRectF(x, yLegenda + 3, 12, 12), pennello);
        p.setPen(Qt::black);
        p.drawText(QPointF(x + 16, yLegenda + 3 + fm.ascent() - 1), testo);
        x += 16 + fm.horizontalAdvance(testo) + 18;
    };
    voce(coloreTrasmissioni, QStringLiteral("Trasmissioni"));
    voce(coloreMinuti, QStringLiteral("Minuti in aria"));
    voce(QBrush(coloreSpento, Qt::BDiagPattern), QStringLiteral("Monitor spento"));

    for (int pannello = 0; pannello < 2; ++pannello) {
        const QList<Fascia>& fasce = pannello == 0 ? attivita_.ore : attivita_.giorni;
        const QRectF area = areaPannello(pannello);
        p.setPen(Qt::black);
        p.drawText(QPointF(margineSinistro, area.top() - 6),
                   pannello == 0 ? QStringLiteral("Ultime 24 ore, per ora")
                                 : QStringLiteral("Ultimi 30 giorni, per giorno"));
        // The maxima start at 1, so the heights below never divide by zero; a panel with no
        // activity draws empty columns and shows 1 as its top values. Minutes are rounded as in
        // minuti().
        int massimoT = 1;
        qint64 massimoM = 1;
        for (const Fascia& f : fasce) {
            massimoT = std::max(massimoT, f.trasmissioni);
            massimoM = std::max(massimoM, (f.durata + 30'000) / 60'000);
        }
        for (int i = 0; i < fasce.size(); ++i) {
            const Fascia& f = fasce.at(i);
            const QRectF c = colonna(pannello, i);
            // A period with the monitor off for its whole length gets light grey under the hatch
            // and no bars.
            if (f.copertura <= 0) {
                p.fillRect(c, QColor(0xee, 0xee, 0xee));
                p.fillRect(c, QBrush(coloreSpento, Qt::BDiagPattern));
                continue;
            }
            if (f.copertura < 1) {
                // The part of the period without the monitor, as a band on top.
                QRectF banda = c;
                // Example: copertura 0.75 hatches the top quarter of the column. The bars are
                // drawn after the band and cover it wherever they reach.
                banda.setHeight(c.height() * (1 - f.copertura));
                p.fillRect(banda, QBrush(coloreSpento, Qt::BDiagPattern));
            }
            // Two bars stand side by side, each 40% of the column: transmissions from 10% to 50%
            // and minutes from 50% to 90%. Heights scale to the panel's maximum, so with massimoT
            // 8 an hour of 2 transmissions fills a quarter of the height.
            const double w = c.width() * 0.4;
            const double hT = c.height() * f.trasmissioni / massimoT;
            const double hM = c.height() * double((f.durata + 30'000) / 60'000) / double(massimoM);
            p.fillRect(QRectF(c.left() + c.width() * 0.1, c.bottom() - hT, w, hT),
                       coloreTrasmissioni);
            p.fillRect(QRectF(c.left() + c.width() * 0.5, c.bottom() - hM, w, hM), coloreMinuti);
        }
        // Axes and their top values.
        p.setPen(QColor(0x55, 0x55, 0x55));
        p.drawLine(area.bottomLeft(), area.bottomRight());
        p.drawLine(area.topLeft(), area.bottomLeft());
        p.drawLine(area.topRight(), area.bottomRight());
        p.setPen(coloreTrasmissioni);
        // The maxima sit beside the tops of the axes. Transmissions are right-aligned in the left
        // margin, and minutes go in the right margin in a darker shade of their bars' orange.
        p.drawText(QRectF(0, area.top() - 2, margineSinistro - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignTop, QString::number(massimoT));
        p.setPen(coloreMinuti.darker(130));
        p.drawText(QRectF(area.right() + 6, area.top() - 2, margineDestro - 6, fm.height()),
                   Qt::AlignLeft | Qt::AlignTop,
                   QString::number(massimoM) + QStringLiteral(" min"));
        p.setPen(Qt::black);
        const int passo = pannello == 0 ? 3 : 5;
        // Labels every passo-th column counted back from the newest, so the last period always has
        // one. With 24 hours and passo 3, columns 23, 20, … 2 are labelled; with 30 days and passo
        // 5, columns 29, 24, … 4.
        for (int i = 0; i < fasce.size(); ++i) {
            if ((fasce.size() - 1 - i) % passo != 0)
                continue;
            const QRectF c = colonna(pannello, i);
            const QString testo =
                QDateTime::fromMSecsSinceEpoch(fasce.at(i).inizio)
                    .toString(pannello == 0 ? QStringLiteral("HH") : QStringLiteral("dd/MM"));
            p.drawText(QRectF(c.center().x() - 30, area.bottom() + 2, 60, altezzaEtichette),
                       Qt::AlignHCenter | Qt::AlignTop, testo);
        }
    }
    // Drawn last so that the focus frame stays above both panels.
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 2));
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

// ---- The window ----

FrmRegistro::FrmRegistro(const QString& percorsoFile, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , interrogazioni_(new Interrogazioni(percorsoFile, this))
    , adesso_([] { return QDateTime::currentDateTime(); }) {
    setWindowTitle(Testi::titolo);
    setAccessibleName(Testi::titolo);
    // adesso_ is set in the initialiser list before creaControlli uses it for today's date.
    // creaControlli must run before the connections below, which use modelloUltimi_ and the other
    // controls it creates.
    creaControlli();
    connect(interrogazioni_, &Interrogazioni::errore, this, &FrmRegistro::rispostaErrore);
    connect(interrogazioni_, &Interrogazioni::presenzePronte, this,
            [this](int n, const QList<Presenza>& righe) {
                // Only the answer with the latest id is shown: after two quick day changes, only
                // the second day appears, whichever answer comes last. A good read clears the read
                // reason, while a store reason stays.
                if (n != attesaPresenze_)
                    return;
                modelloPresenze_->imposta(righe);
                mostraMotivo({});
                emit vistaAggiornata(Presenze);
            });
    connect(interrogazioni_, &Interrogazioni::attivitaPronta, this,
            [this](int n, const Consulta::Attivita& a) {
                if (n != attesaAttivita_)
                    return;
                grafico_->imposta(a);
                mostraMotivo({});
                emit vistaAggiornata(Attivita);
            });
    connect(interrogazioni_, &Interrogazioni::osservatiPronti, this,
            [this](int n, const QStringList& nominativi) {
                if (n == attesaOsservati_)
                    impostaOsservati(nominativi);
            });
    connect(interrogazioni_, &Interrogazioni::esportato, this, [this](int n, qint64 righe) {
        if (n != attesaEsporta_)
            return;
        // Cleared so that a later error carrying the old id is no longer taken as an export
        // failure.
        attesaEsporta_ = 0;
        const QString testo = QStringLiteral("Esportate %1 righe.").arg(righe);
        esito_->setText(testo);
        emit esportazioneConclusa(true, testo);
    });
    // The first page and every later page report the view as updated.
    connect(modelloUltimi_, &ModelloUltimi::paginaArrivata, this, [this] {
        mostraMotivo({});
        emit vistaAggiornata(Ultimi);
    });
    // Loads the visible tab and reads the watch list from the file; a store bound later with
    // collegaArchivio replaces that list.
    aggiorna();
    rileggiOsservati();
}

FrmRegistro::~FrmRegistro() = default;

void FrmRegistro::creaControlli() {
    stato_ = new QLabel(this);
    stato_->setWordWrap(true);
    stato_->setStyleSheet(QStringLiteral("color: #a40000; font-weight: bold;"));
    stato_->setAccessibleName(QStringLiteral("Stato del registro"));
    // Hidden until mostraMotivo has a reason to show.
    stato_->hide();

    auto* etichettaFiltro = new QLabel(QStringLiteral("&Nominativo:"), this);
    filtro_ = new QLineEdit(this);
    filtro_->setPlaceholderText(QStringLiteral("tutti i nominativi (scrivere quello esatto)"));
    filtro_->setAccessibleName(QStringLiteral("Filtro per nominativo"));
    filtro_->setAccessibleDescription(
        QStringLiteral("Mostra solo il nominativo scritto, uguale lettera per lettera"));
    filtro_->setClearButtonEnabled(true);
    etichettaFiltro->setBuddy(filtro_);
    // Each keystroke restarts the single-shot 250 ms timer, so a call sign typed quickly sends one
    // query once typing pauses. Enter stops the timer and applies the filter at once.
    ritardoFiltro_ = new QTimer(this);
    ritardoFiltro_->setSingleShot(true);
    ritardoFiltro_->setInterval(250);
    connect(ritardoFiltro_, &QTimer::timeout, this, &FrmRegistro::applicaFiltro);
    // qOverload<> picks the start() that takes no arguments, which restarts the timer with the
    // interval set above.
    connect(filtro_, &QLineEdit::textChanged, ritardoFiltro_, qOverload<>(&QTimer::start));
    connect(filtro_, &QLineEdit::returnPressed, this, [this] {
        ritardoFiltro_->stop();
        applicaFiltro();
    });

    schede_ = new QTabWidget(this);
    schede_->setAccessibleName(QStringLiteral("Viste del registro"));

    modelloUltimi_ = new ModelloUltimi(interrogazioni_, this);
    vistaUltimi_ = new QTableView(this);
    vistaUltimi_->setModel(modelloUltimi_);
    vistaUltimi_->setAccessibleName(QStringLiteral("Ultimi ascoltati"));
    vistaUltimi_->setAccessibleDescription(
        QStringLiteral("Trasmissioni dalla più recente; Invio o doppio clic sceglie la stazione "
                       "nella finestra principale"));

    auto* paginaPresenze = new QWidget(this);
    auto* etichettaGiorno = new QLabel(QStringLiteral("&Giorno:"), paginaPresenze);
    giorno_ = new QDateEdit(paginaPresenze);
    giorno_->setCalendarPopup(true);
    giorno_->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    giorno_->setAccessibleName(QStringLiteral("Giorno delle presenze"));
    etichettaGiorno->setBuddy(giorno_);
    modelloPresenze_ = new ModelloPresenze(this);
    vistaPresenze_ = new QTableView(paginaPresenze);
    vistaPresenze_->setModel(modelloPresenze_);
    vistaPresenze_->setAccessibleName(QStringLiteral("Presenze del giorno"));
    vistaPresenze_->setAccessibleDescription(
        QStringLiteral("Ogni stazione vista nel giorno: primo e ultimo avvistamento, minuti in "
                       "rete; Invio o doppio clic sceglie la stazione nella finestra principale"));
    auto* rigaGiorno = new QHBoxLayout;
    rigaGiorno->addWidget(etichettaGiorno);
    rigaGiorno->addWidget(giorno_);
    rigaGiorno->addStretch();
    auto* disposizionePresenze = new QVBoxLayout(paginaPresenze);
    disposizionePresenze->addLayout(rigaGiorno);
    disposizionePresenze->addWidget(vistaPresenze_);
    connect(giorno_, &QDateEdit::dateChanged, this, &FrmRegistro::aggiorna);

    grafico_ = new GraficoAttivita(this);

    // Both tables behave alike: single whole-row selection, Tab leaves the table instead of moving
    // between cells, and activation or a double click chooses the row's station.
    for (QTableView* v : {vistaUltimi_, vistaPresenze_}) {
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setSelectionMode(QAbstractItemView::SingleSelection);
        v->setTabKeyNavigation(false);
        v->setWordWrap(false);
        v->verticalHeader()->hide();
        // Rows are as tall as the font plus 6 pixels.
        v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 6);
        v->horizontalHeader()->setStretchLastSection(true);
        v->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        connect(v, &QAbstractItemView::activated, this, &FrmRegistro::sceltaDa);
        connect(v, &QAbstractItemView::doubleClicked, this, &FrmRegistro::sceltaDa);
    }
    // The last column of each table stretches to the window's width, so only the other columns get
    // a starting width.
    vistaUltimi_->setColumnWidth(0, 140);
    vistaUltimi_->setColumnWidth(1, 100);
    vistaUltimi_->setColumnWidth(2, 150);
    vistaUltimi_->setColumnWidth(3, 160);
    vistaUltimi_->setColumnWidth(4, 100);
    vistaPresenze_->setColumnWidth(0, 130);
    vistaPresenze_->setColumnWidth(1, 110);
    vistaPresenze_->setColumnWidth(2, 110);

    // Tabs are added in the order of the Scheda enum. aggiorna, nominativoScelto,
    // chiediEsportazione and esportaIn all turn currentIndex into a view through that order, so a
    // new or moved tab must keep them in step.
    schede_->addTab(vistaUltimi_, QStringLiteral("&Ultimi ascoltati"));
    schede_->addTab(paginaPresenze, QStringLiteral("&Presenze"));
    schede_->addTab(grafico_, QStringLiteral("&Attività"));
    // Switching tab reloads the view that is now shown.
    connect(schede_, &QTabWidget::currentChanged, this, &FrmRegistro::aggiorna);

    esporta_ = new QPushButton(QStringLiteral("&Esporta CSV…"), this);
    esporta_->setAccessibleName(QStringLiteral("Esporta la vista in CSV"));
    connect(esporta_, &QPushButton::clicked, this, &FrmRegistro::chiediEsportazione);
    esito_ = new QLabel(this);
    esito_->setAccessibleName(QStringLiteral("Esito dell'esportazione"));

    auto* etichettaOsservati = new QLabel(QStringLiteral("Nominativi &osservati:"), this);
    osservati_ = new QListWidget(this);
    osservati_->setAccessibleName(QStringLiteral("Nominativi osservati"));
    osservati_->setMaximumHeight(76);
    etichettaOsservati->setBuddy(osservati_);
    osserva_ = new QPushButton(QStringLiteral("Osse&rva"), this);
    osserva_->setAccessibleName(QStringLiteral("Osserva il nominativo scelto"));
    nonOsservare_ = new QPushButton(QStringLiteral("Non osser&vare più"), this);
    nonOsservare_->setAccessibleName(QStringLiteral("Togli il nominativo dagli osservati"));
    connect(osserva_, &QPushButton::clicked, this, [this] {
        // With no row selected and an empty filter, nothing is emitted.
        const QString n = nominativoScelto();
        if (!n.isEmpty())
            emit osservaRichiesto(n);
    });
    connect(nonOsservare_, &QPushButton::clicked, this, [this] {
        // An entry chosen in the list counts first: it is what the user sees.
        const QList<QListWidgetItem*> voci = osservati_->selectedItems();
        const QString n = !voci.isEmpty() ? voci.first()->text() : nominativoScelto();
        if (!n.isEmpty())
            emit nonOsservareRichiesto(n);
    });

    auto* rigaFiltro = new QHBoxLayout;
    rigaFiltro->addWidget(etichettaFiltro);
    rigaFiltro->addWidget(filtro_, 1);
    rigaFiltro->addWidget(esporta_);

    auto* rigaOsservati = new QHBoxLayout;
    auto* pulsanti = new QVBoxLayout;
    pulsanti->addWidget(osserva_);
    pulsanti->addWidget(nonOsservare_);
    pulsanti->addStretch();
    rigaOsservati->addWidget(osservati_, 1);
    rigaOsservati->addLayout(pulsanti);

    auto* disposizione = new QVBoxLayout(this);
    disposizione->addWidget(stato_);
    disposizione->addLayout(rigaFiltro);
    disposizione->addWidget(schede_, 1);
    disposizione->addWidget(esito_);
    disposizione->addWidget(etichettaOsservati);
    disposizione->addLayout(rigaOsservati);

    // The keyboard walks the window top to bottom.
    setTabOrder(filtro_, esporta_);
    setTabOrder(esporta_, schede_);
    setTabOrder(schede_, vistaUltimi_);
    setTabOrder(vistaUltimi_, giorno_);
    setTabOrder(giorno_, vistaPresenze_);
    setTabOrder(vistaPresenze_, grafico_);
    setTabOrder(grafico_, osservati_);
    setTabOrder(osservati_, osserva_);
    setTabOrder(osserva_, nonOsservare_);

    // Escape closes the window, the platform's refresh key reloads the visible view, and the find
    // key focuses the filter with its text selected, so typing replaces it.
    auto* chiudi = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(chiudi, &QShortcut::activated, this, &QWidget::close);
    auto* rileggi = new QShortcut(QKeySequence::Refresh, this);
    connect(rileggi, &QShortcut::activated, this, &FrmRegistro::aggiorna);
    auto* cerca = new QShortcut(QKeySequence::Find, this);
    connect(cerca, &QShortcut::activated, this, [this] {
        filtro_->setFocus(Qt::ShortcutFocusReason);
        filtro_->selectAll();
    });

    // The default day comes from adesso_, so a clock set for a test also decides it.
    giorno_->setDate(adesso_().date());
    resize(820, 640);
}

void FrmRegistro::impostaOrologio(std::function<QDateTime()> adesso) {
    adesso_ = std::move(adesso);
    // Blocking dateChanged keeps the new day from starting a reload of its own; aggiorna then
    // reloads the shown view once with the new clock.
    const QSignalBlocker blocco(giorno_);
    giorno_->setDate(adesso_().date());
    aggiorna();
}

void FrmRegistro::aggiorna() {
    const QString n = filtro_->text().trimmed();
    // Only the visible tab is asked for; the others reload when shown, since switching tab calls
    // aggiorna. The activity view takes the clock's time and ignores the filter.
    switch (schede_->currentIndex()) {
    case Ultimi:
        modelloUltimi_->carica(n);
        break;
    case Presenze:
        attesaPresenze_ = interrogazioni_->presenze(giorno_->date(), n);
        break;
    case Attivita:
        attesaAttivita_ = interrogazioni_->attivita(adesso_());
        break;
    }
}

void FrmRegistro::applicaFiltro() {
    const QString n = filtro_->text().trimmed();
    // There is no reload when the Ultimi list already shows this call sign and has rows, so Enter
    // after the timer has fired, or an added trailing space, keeps the scroll position. An empty
    // list is always asked for again.
    if (schede_->currentIndex() == Ultimi && n == modelloUltimi_->nominativo() &&
        modelloUltimi_->rowCount() > 0)
        return;
    aggiorna();
}

void FrmRegistro::sceltaDa(const QModelIndex& indice) {
    if (!indice.isValid())
        return;
    // The index's model tells which table the choice came from.
    const QString n = indice.model() == modelloUltimi_
                          ? modelloUltimi_->riga(indice.row()).nominativo
                          : modelloPresenze_->riga(indice.row()).nominativo;
    emit stazioneScelta(n);
}

QString FrmRegistro::nominativoScelto() const {
    // The chart tab has no rows, so there the filter text is used.
    const QTableView* vista = schede_->currentIndex() == Ultimi     ? vistaUltimi_
                              : schede_->currentIndex() == Presenze ? vistaPresenze_
                                                                    : nullptr;
    if (vista) {
        const QModelIndexList scelte = vista->selectionModel()->selectedRows();
        if (!scelte.isEmpty()) {
            const int r = scelte.first().row();
            return vista == vistaUltimi_ ? modelloUltimi_->riga(r).nominativo
                                         : modelloPresenze_->riga(r).nominativo;
        }
    }
    return filtro_->text().trimmed();
}

void FrmRegistro::mostraMotivo(const QString& motivo) {
    motivoLettura_ = motivo;
    // The read reason wins over the store's. Example: the store cannot record and a read then
    // succeeds; mostraMotivo({}) clears the read reason, and the store's text shows again.
    const QString testo = motivoLettura_.isEmpty() ? motivoArchivio_ : motivoLettura_;
    stato_->setText(testo);
    stato_->setVisible(!testo.isEmpty());
}

void FrmRegistro::mostraMotivoArchivio(const QString& motivo) {
    motivoArchivio_ = motivo;
    // Re-applies the current read reason, so the new store text shows whenever no read reason
    // covers it.
    mostraMotivo(motivoLettura_);
}

void FrmRegistro::impostaOsservati(const QStringList& nominativi) {
    // The list given here takes precedence over a file read still pending: clearing the pending id
    // means that read's answer no longer matches.
    attesaOsservati_ = 0;
    QStringList ordinati = nominativi;
    ordinati.sort();
    // The current entry is remembered by its text and made current again after the rebuild,
    // without being selected.
    const QString scelto =
        osservati_->currentItem() ? osservati_->currentItem()->text() : QString();
    osservati_->clear();
    osservati_->addItems(ordinati);
    const QList<QListWidgetItem*> uguali = osservati_->findItems(scelto, Qt::MatchExactly);
    if (!uguali.isEmpty())
        osservati_->setCurrentItem(uguali.first(), QItemSelectionModel::NoUpdate);
}

void FrmRegistro::rileggiOsservati() {
    attesaOsservati_ = interrogazioni_->osservati();
}

void FrmRegistro::rispostaErrore(int richiesta, const QString& motivo) {
    // An error for the pending export goes to the export line and ends the export; any other error
    // is shown as the read reason.
    if (richiesta == attesaEsporta_) {
        attesaEsporta_ = 0;
        esito_->setText(motivo);
        emit esportazioneConclusa(false, motivo);
        return;
    }
    mostraMotivo(motivo);
}

void FrmRegistro::chiediEsportazione() {
    // Suggested names follow the tab order, and the presences name carries the chosen day as
    // yyyy-MM-dd. A cancelled dialog returns an empty path, and nothing is exported.
    const QString nomi[] = {QStringLiteral("ultimi-ascoltati.csv"),
                            QStringLiteral("presenze-%1.csv")
                                .arg(giorno_->date().toString(QStringLiteral("yyyy-MM-dd"))),
                            QStringLiteral("attivita.csv")};
    const QString percorso = QFileDialog::getSaveFileName(
        this, QStringLiteral("Esporta la vista in CSV"), nomi[schede_->currentIndex()],
        QStringLiteral("File CSV (*.csv)"));
    if (!percorso.isEmpty())
        esportaIn(percorso);
}

void FrmRegistro::esportaIn(const QString& percorso) {
    // Follows the same tab order as nomi in chiediEsportazione.
    static constexpr Interrogazioni::Vista viste[] = {Interrogazioni::Vista::Ultimi,
                                                      Interrogazioni::Vista::Presenze,
                                                      Interrogazioni::Vista::Attivita};
    esito_->setText(QStringLiteral("Esportazione in corso…"));
    // The filter, the day and the clock's time are passed whatever the view. The progress text
    // stays until the esportato handler or rispostaErrore replaces it.
    attesaEsporta_ =
        interrogazioni_->esporta(viste[schede_->currentIndex()], filtro_->text().trimmed(),
                                 giorno_->date(), adesso_(), percorso);
}

} // namespace Consulta
