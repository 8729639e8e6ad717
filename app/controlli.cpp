/*
 * Implements the window's own widgets: indexed controls that emit clicks and pointer moves with
 * their index, labels, shapes, pictures decoded lazily for the screen's density, the users table
 * model with its view, and the progress bar. The first indexed control installs a factory that
 * gives labels and pictures accessible interfaces of their own. Caption and tooltip changes are
 * announced to assistive tools. ElencoUtenti converts its callers' 1-based rows to the model's
 * 0-based rows.
 */
#include "app/controlli.h"
#include "core/testovisibile.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResource>
#include <QtEndian>

#include <mutex>

namespace {

// A picture's file with another ending: name.png -> name@2x.png, name.argb.
QString altroFile(const QString& risorsa, QLatin1String fine) {
    return risorsa.left(risorsa.lastIndexOf(u'.')) + fine;
}

// Pixels ready to draw, as cvn-disegna writes them for a large picture, drawn
// straight from the executable's resource data. Null when there are none.
QImage leggiGrezza(const QString& file) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // Only an uncompressed resource exposes its bytes directly; a compressed one is refused and
    // the PNG is read instead.
    const QResource risorsa(file);
    const qint64 intestazione = 16;
    if (!risorsa.isValid() || risorsa.compressionAlgorithm() != QResource::NoCompression ||
        risorsa.size() < intestazione)
        return {};
    const uchar* dati = risorsa.data();
    // The header is an 8-byte tag followed by the width at offset 8 and the height at offset 12,
    // both little-endian 32-bit values.
    if (QByteArrayView(dati, 8) != "CVNARGB1")
        return {};
    const quint32 larghezza = qFromLittleEndian<quint32>(dati + 8);
    const quint32 altezza = qFromLittleEndian<quint32>(dati + 12);
    // The size must match exactly: width 2 and height 3 need 16 + 2 * 3 * 4 = 40 bytes; a side of
    // 0 or above 4096 is refused.
    if (larghezza == 0 || larghezza > 4096 || altezza == 0 || altezza > 4096 ||
        risorsa.size() != intestazione + qint64(larghezza) * altezza * 4)
        return {};
    // The image shares the resource's bytes without copying them, with rows packed at width * 4
    // bytes.
    const QImage diretta(dati + intestazione, int(larghezza), int(altezza), int(larghezza) * 4,
                         QImage::Format_ARGB32_Premultiplied);
    // Pixels are read a word at a time: a copy where the data is not aligned.
    return reinterpret_cast<quintptr>(dati + intestazione) % 4 == 0 ? diretta : diretta.copy();
#else
    // The pixels are stored as little-endian words, so other byte orders always fall back to the
    // PNG.
    Q_UNUSED(file);
    return {};
#endif
}

} // namespace

QImage leggiImmagine(const QString& risorsa, qreal densita) {
    // Above density 1, only the @2x file is tried and the .argb file never is; when either is
    // missing the plain PNG is read.
    if (densita > 1.0) {
        const QString doppia = altroFile(risorsa, QLatin1String("@2x.png"));
        if (QFile::exists(doppia))
            return leggiPng(doppia);
    } else {
        const QImage pronta = leggiGrezza(altroFile(risorsa, QLatin1String(".argb")));
        if (!pronta.isNull())
            return pronta;
    }
    return leggiPng(risorsa);
}

namespace {

// A control that acts on a click answers a press while it is shown: a mouse
// cannot click a hidden one either.
class AccessibileControllo : public QAccessibleWidget {
public:
    AccessibileControllo(ControlloIndicizzato* c, QAccessible::Role ruolo)
        : QAccessibleWidget(c, ruolo) {}

    ControlloIndicizzato* controllo() const { return static_cast<ControlloIndicizzato*>(widget()); }
    virtual bool comando() const { return controllo()->premibile(); }

    QAccessible::Role role() const override {
        // A control is reported as a button only while it is pressable, so it has a press action
        // only then.
        return comando() ? QAccessible::Button : QAccessibleWidget::role();
    }
    QStringList actionNames() const override {
        return comando() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& azione) override {
        // The press is refused when the action name differs, the control is not pressable, or the
        // control is hidden.
        if (azione == pressAction() && comando() && !controllo()->isHidden())
            controllo()->premi();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A label reads as its text, line breaks as drawn; a counter is a button
// while it shows a number.
class AccessibileEtichetta : public AccessibileControllo {
public:
    explicit AccessibileEtichetta(Etichetta* e)
        : AccessibileControllo(e, QAccessible::StaticText) {}

    const Etichetta* etichetta() const { return static_cast<const Etichetta*>(widget()); }
    bool comando() const override {
        // An empty counter is not a command even when it is pressable.
        return AccessibileControllo::comando() && !etichetta()->caption().isEmpty();
    }
    QString text(QAccessible::Text t) const override {
        // The Name is the drawn form, so CR and CR LF reach the reader as line breaks.
        if (t == QAccessible::Name)
            return etichetta()->testoMostrato();
        return AccessibileControllo::text(t);
    }
};

// A picture is described by its tooltip; a command icon is also named by it.
class AccessibileImmagine : public AccessibileControllo {
public:
    explicit AccessibileImmagine(Immagine* i)
        : AccessibileControllo(i, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description)
            return widget()->toolTip();
        // An explicit accessibleName wins; otherwise the trimmed tooltip names the picture.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return widget()->toolTip().trimmed();
        return AccessibileControllo::text(t);
    }
};

// A plain ControlloIndicizzato that is neither a label nor a picture gets a null here, and so Qt's
// default interface.
QAccessibleInterface* interfacciaAccessibile(const QString&, QObject* oggetto) {
    if (auto* e = qobject_cast<Etichetta*>(oggetto))
        return new AccessibileEtichetta(e);
    if (auto* i = qobject_cast<Immagine*>(oggetto))
        return new AccessibileImmagine(i);
    return nullptr;
}

void annuncia(QObject* oggetto, QAccessible::Event evento) {
    // Builds no event while no assistive tool is listening.
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent e(oggetto, evento);
    QAccessible::updateAccessibility(&e);
}

} // namespace

ControlloIndicizzato::ControlloIndicizzato(int indice, QWidget* parent)
    : QWidget(parent)
    , indice_(indice) {
    static std::once_flag installata;
    // Installed on the first construction and never again, however many controls are made.
    std::call_once(installata, [] { QAccessible::installFactory(interfacciaAccessibile); });
    // Tracking makes mouseMoveEvent fire with no button held, so hovering emits mouseMoved.
    setMouseTracking(true);
}

bool ControlloIndicizzato::event(QEvent* e) {
    // The counters' hover texts change as the table is built.
    if (e->type() == QEvent::ToolTipChange)
        annuncia(this, QAccessible::DescriptionChanged);
    return QWidget::event(e);
}

void ControlloIndicizzato::setPremibile(bool premibile) {
    premibile_ = premibile;
    // TabFocus alone, so a mouse click never leaves focus on the control.
    setFocusPolicy(premibile ? Qt::TabFocus : Qt::NoFocus);
}

void ControlloIndicizzato::keyPressEvent(QKeyEvent* e) {
    // The keypad flag is dropped so that keypad Enter counts as Enter, while Shift+Space and
    // similar combinations go to the base class.
    const Qt::KeyboardModifiers modificatori = e->modifiers() & ~Qt::KeypadModifier;
    const bool attiva =
        e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (premibile_ && attiva && modificatori == Qt::NoModifier) {
        // A held key is consumed but clicks once.
        if (!e->isAutoRepeat())
            emit clicked(indice_);
        return;
    }
    QWidget::keyPressEvent(e);
}

// The rectangle is shrunk by one pixel because a 1-pixel pen draws one pixel past the right and
// bottom edges: a 100x20 area is outlined from (0,0) to (99,19). The dotted black line over solid
// white leaves white in its gaps.
void ControlloIndicizzato::disegnaFuoco(QPainter& p, const QRect& area) const {
    if (!hasFocus())
        return;
    // Black dots on white: seen on every colour of the window.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    const QRect bordo = area.adjusted(0, 0, -1, -1);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(bordo);
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.drawRect(bordo);
    p.restore();
}

void ControlloIndicizzato::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the control cancels the click; where the press happened is not checked.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked(indice_);
}

void ControlloIndicizzato::mouseMoveEvent(QMouseEvent*) {
    emit mouseMoved(indice_);
}

void Etichetta::setCaption(const QString& testo) {
    // Every text the window shows passes here, EchoLink's and the network's too.
    const QString mostrato = senzaControlliDirezione(testo);
    // An unchanged text causes no repaint, no announcement and no signal.
    if (caption_ == mostrato)
        return;
    caption_ = mostrato;
    update();
    annuncia(this, QAccessible::NameChanged);
    emit captionChanged(testoMostrato());
}

QString Etichetta::testoMostrato() const {
    QString testo = caption_;
    // CR LF is replaced first; otherwise "a\r\nb" would become "a\n\nb", an extra empty line.
    testo.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    testo.replace(u'\r', u'\n');
    return testo;
}

void Etichetta::setForeColor(const QColor& colore) {
    foreColor_ = colore;
    update();
}

void Etichetta::setBackColor(const QColor& colore) {
    backColor_ = colore;
    update();
}

void Etichetta::setTrasparente(bool trasparente) {
    trasparente_ = trasparente;
    update();
}

void Etichetta::setBordo(bool bordo) {
    bordo_ = bordo;
    update();
}

void Etichetta::setAllineamento(Qt::Alignment allineamento) {
    allineamento_ = allineamento;
    update();
}

void Etichetta::setHeightTwips(int twips) {
    // Keeps the width; 345 twips gives (345 + 7) / 15 = 23 pixels.
    resize(width(), px(twips));
}

void Etichetta::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect area = rect();
    // A transparent label paints no background, so whatever lies beneath it shows through.
    if (!trasparente_)
        p.fillRect(area, backColor_);
    if (bordo_) {
        p.setPen(Qt::black);
        p.drawRect(area.adjusted(0, 0, -1, -1));
        // The text area shrinks by the border's pixel on every side.
        area.adjust(1, 1, -1, -1);
    }
    if (!caption_.isEmpty()) {
        const QString testo = testoMostrato();
        p.setPen(foreColor_);
        p.setFont(font());
        // The clip is what cuts wrapped text at the bottom edge; AlignTop is always added, so
        // vertical alignment flags only ever combine with it.
        p.setClipRect(area);
        p.drawText(area, int(allineamento_ | Qt::AlignTop) | Qt::TextWordWrap, testo);
    }
    disegnaFuoco(p, area.adjusted(1, 1, -1, -1));
}

Forma::Forma(bool arrotondata, const QColor& bordo, QWidget* parent)
    : QWidget(parent)
    , arrotondata_(arrotondata)
    , bordo_(bordo) {
    // Shapes let clicks reach the controls drawn over them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Forma::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(bordo_, 1));
    p.setBrush(QColor(0xE0, 0xE0, 0xE0));
    // The half-pixel inset centres the 1-pixel pen on the outermost pixels, keeping the border
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (arrotondata_) {
        p.setRenderHint(QPainter::Antialiasing);
        // The radius follows the shorter side: a 35x35 shape gets 35 / 6, about 5.8 pixels.
        const qreal raggio = std::min(width(), height()) / 6.0;
        p.drawRoundedRect(r, raggio, raggio);
    } else {
        p.drawRect(r);
    }
}

QImage leggiPng(const QString& file) {
    QImageReader lettore(file, "png");
    lettore.setAutoDetectImageFormat(false);
    return lettore.read();
}

void Immagine::setPicture(const QString& risorsa) {
    // Setting the same resource again keeps the decoded pixels.
    if (risorsa_ == risorsa)
        return;
    risorsa_ = risorsa;
    raster_ = QImage();
    // No screen reports a density of 0, so the next paint reloads.
    densitaCaricata_ = 0;
    update();
}

void Immagine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect area = rect();
    if (bordo_) {
        p.setPen(Qt::black);
        p.drawRect(area.adjusted(0, 0, -1, -1));
        area.adjust(1, 1, -1, -1);
    }
    if (risorsa_.isEmpty()) {
        disegnaFuoco(p, rect());
        return;
    }
    const qreal densita = devicePixelRatioF();
    // Decoding happens only here, at paint time, and again whenever the window moves to a screen
    // of another density.
    if (densita != densitaCaricata_) {
        densitaCaricata_ = densita;
        raster_ = leggiImmagine(risorsa_, densita);
        // Converted once here rather than at every repaint.
        if (raster_.format() != QImage::Format_ARGB32_Premultiplied && raster_.hasAlphaChannel())
            raster_.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    // A picture made for its box is copied pixel for pixel.
    if (!raster_.isNull())
        p.drawImage(area, raster_);
    disegnaFuoco(p, rect());
}

ModelloUtenti::ModelloUtenti(QList<QIcon> immagini, QObject* parent)
    : QAbstractTableModel(parent)
    , immagini_(std::move(immagini)) {}

void ModelloUtenti::svuota() {
    beginResetModel();
    righe_ = {};
    blu_.reset();
    endResetModel();
}

void ModelloUtenti::aggiungi(std::vector<ArchivioUC::RigaTabella> righe,
                             std::optional<ArchivioUC::Categoria> blu) {
    // A rebuild always replaces the rows; with no new rows the table stays empty and blu_ stays
    // unset.
    if (!righe_.empty())
        svuota();
    if (righe.empty())
        return;
    // The range is inclusive: 3 rows insert rows 0 to 2.
    beginInsertRows({}, 0, int(righe.size()) - 1);
    righe_ = std::move(righe);
    blu_ = blu;
    endInsertRows();
}

int ModelloUtenti::rowCount(const QModelIndex& genitore) const {
    // The table is flat: no index has children.
    return genitore.isValid() ? 0 : int(righe_.size());
}

int ModelloUtenti::columnCount(const QModelIndex& genitore) const {
    return genitore.isValid() ? 0 : 2;
}

QVariant ModelloUtenti::data(const QModelIndex& indice, int ruolo) const {
    if (!indice.isValid() || size_t(indice.row()) >= righe_.size())
        return {};
    const ArchivioUC::RigaTabella& riga = righe_[size_t(indice.row())];
    // What a reader hears: the picture's meaning, and the blue highlighting.
    if (ruolo == Qt::AccessibleDescriptionRole) {
        // The description applies to both columns of a highlighted row.
        if (blu_ && riga.categoria() == *blu_)
            return QStringLiteral("evidenziato in blu");
        return {};
    }
    if (indice.column() == 0) {
        if (ruolo == Qt::DecorationRole)
            return immagini_.value(riga.casa() ? 1 : 0);
        if (ruolo == Qt::AccessibleTextRole) {
            if (riga.casa())
                return QStringLiteral("Link o ponte radio");
            // A call sign starting with '*' is read as a conference.
            return riga.nominativo().startsWith(u'*') ? QStringLiteral("Conferenza")
                                                      : QStringLiteral("Utente");
        }
        return {};
    }
    switch (ruolo) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return riga.nominativo();
    case Qt::ForegroundRole:
        // Only column 1, the call sign, is drawn in blue.
        if (blu_ && riga.categoria() == *blu_)
            return QBrush(QColor(0, 0, 255));
        return {};
    default:
        return {};
    }
}

QVariant ModelloUtenti::headerData(int sezione, Qt::Orientation orientamento, int ruolo) const {
    // A hidden header of two empty titles, also for assistive tools.
    if (orientamento == Qt::Horizontal && sezione >= 0 && sezione < 2 &&
        (ruolo == Qt::DisplayRole || ruolo == Qt::EditRole))
        return QString();
    return {};
}

ElencoUtenti::ElencoUtenti(QList<QIcon> immagini, QWidget* parent)
    : QTreeView(parent)
    , modello_(new ModelloUtenti(std::move(immagini), this)) {
    setModel(modello_);
    // Header clicks do nothing, so the rows keep the order they arrived in.
    header()->setSectionsClickable(false);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setIconSize(QSize(16, 16));
    setIndentation(0);
}

void ElencoUtenti::clear() {
    modello_->svuota();
}

void ElencoUtenti::aggiungiRighe(std::vector<ArchivioUC::RigaTabella> righe,
                                 std::optional<ArchivioUC::Categoria> blu) {
    modello_->aggiungi(std::move(righe), blu);
}

int ElencoUtenti::numeroRighe() const {
    return modello_->rowCount();
}

QString ElencoUtenti::testoRiga(int riga) const {
    // Row 1 is model row 0; row 0, or any row out of range, gives an invalid index and so an empty
    // string.
    return modello_->index(riga - 1, 1).data(Qt::DisplayRole).toString();
}

int ElencoUtenti::rigaSelezionata() const {
    const QModelIndexList scelti = selectionModel()->selectedIndexes();
    // selectedIndexes lists every column of the row, but all share the same row; model row 4 is
    // returned as 5.
    return scelti.isEmpty() ? 0 : scelti.first().row() + 1;
}

void ElencoUtenti::selezionaRiga(int riga) {
    const QModelIndex indice = modello_->index(riga - 1, 0);
    if (!indice.isValid())
        return;
    setCurrentIndex(indice);
    // setCurrentIndex moves the keyboard cursor, select highlights the whole row and scrollTo
    // brings it into view.
    selectionModel()->select(indice, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    scrollTo(indice);
}

void ElencoUtenti::deselezionaTutto() {
    clearSelection();
    // An empty current index leaves no cursor row either.
    setCurrentIndex({});
}

void ElencoUtenti::mouseReleaseEvent(QMouseEvent* e) {
    // The base class runs first, so a handler of clicked() sees the new selection; a release on an
    // empty area emits too.
    QTreeView::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton)
        emit clicked();
}

void ElencoUtenti::keyPressEvent(QKeyEvent* e) {
    // Arrow keys move the selection before keyPressed is emitted. Return normally carries "\r", so
    // it arrives as 13 through the first branch; the second covers keys that carry no text.
    QTreeView::keyPressEvent(e);
    const QString testo = e->text();
    if (testo.size() == 1)
        emit keyPressed(testo.at(0).unicode());
    else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        emit keyPressed(13);
}

BarraProgresso::BarraProgresso(QWidget* parent)
    : QProgressBar(parent) {
    // With the range 0 to 10 and "%p%", a value of 3 shows as 30%.
    setRange(0, 10);
    setFormat(QStringLiteral("%p%"));
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: #FFFFFF; "
                                 "color: #000000; text-align: center; }"
                                 "QProgressBar::chunk { background: #C0FFFF; }"));
}
