// Start-up, the window's layout, the two display modes, the stop messages,
// the command icons and the end of the program.
//
// Files are opened, read and closed inside the one reader that needs them, so
// "close every open file" before a stop or an end has nothing left to do.

#include "app/frmmain.h"

#include "app/disposizione.h"

#include "core/costanti.h"
#include "core/fileprogramma.h"
#include "core/testi.h"
#include "core/vbtesto.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <iterator>
#include <mutex>
#include <utility>

namespace {

// A plain widget that is a window reads as a filler to assistive tools; the
// program's window is a window. Its children are read in the order the eye
// reads them, not in the order they are stacked for drawing, and the
// background and the panels behind the controls are left out.
class AccessibileFinestra : public QAccessibleWidget {
public:
    // Registers the window as a real window role rather than the filler role a top-level plain
    // widget would otherwise get, so assistive tools announce it as a window.
    explicit AccessibileFinestra(FrmMain* finestra)
        : QAccessibleWidget(finestra, QAccessible::Window) {}

    // Rebuilt from the window's reading-order list on every call, so any change to that list is
    // seen at once. The static_cast is valid only because interfacciaFinestra creates this class
    // just for FrmMain objects.
    QList<QWidget*> figli() const { return static_cast<FrmMain*>(widget())->ordineDiLettura(); }
    int childCount() const override { return int(figli().size()); }
    QAccessibleInterface* child(int indice) const override {
        const QList<QWidget*> f = figli();
        // An index outside the list gives nullptr instead of reading past the end. For example,
        // with 23 readable controls, index 23 or -1 returns nullptr.
        return indice >= 0 && indice < f.size() ? QAccessible::queryAccessibleInterface(f[indice])
                                                : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* figlio) const override {
        // A null interface gives -1. So does an object that is not a widget or is not in the
        // reading order: qobject_cast yields nullptr and indexOf finds nothing.
        return figlio ? int(figli().indexOf(qobject_cast<QWidget*>(figlio->object()))) : -1;
    }
};

} // namespace

// Accessibility factory installed once by the constructor. Qt asks it for every object by class
// name, and returning nullptr for any other class lets Qt's own interfaces handle those objects.
static QAccessibleInterface* interfacciaFinestra(const QString& classe, QObject* oggetto) {
    if (classe == QLatin1String("FrmMain"))
        return new AccessibileFinestra(static_cast<FrmMain*>(oggetto));
    return nullptr;
}

// Kept outside every namespace because Q_INIT_RESOURCE cannot be used inside one. It registers the
// four compiled resource bundles that the ":/immagini/" and ":/mappe/" paths below read from.
static void inizializzaRisorse() {
    Q_INIT_RESOURCE(immagini);
    Q_INIT_RESOURCE(sfondo);
    Q_INIT_RESOURCE(pronte);
    Q_INIT_RESOURCE(mappe);
}

namespace {

// Background and base colour of the user table, set on its palette in creaControlli.
const QColor grigio(0xE0, 0xE0, 0xE0);
const QColor bluScuro(0x00, 0x00, 0x80);

// Sizes are in pixels, not points, so text keeps the height the fixed 455 by 666 layout was drawn
// for on any screen density.
QFont arial(int pixel, bool grassetto) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixel);
    f.setBold(grassetto);
    return f;
}

// Arial 9.75 point and 9 point at 96 dots per inch.
QFont grassetto() {
    return arial(13, true);
}
QFont normale9() {
    return arial(12, false);
}

// Builds a path inside the images resource. For example, "tablet.png" becomes
// ":/immagini/tablet.png".
QString immagine(const char* nome) {
    return QStringLiteral(":/immagini/") + QLatin1String(nome);
}

// The sizes a window manager asks a window's icon for. Icons are made from
// pixmaps: given file names, QIcon would load every image plug-in. Each size
// is read as ready pixels, since the icon is set before the first frame.
QIcon iconaFinestra() {
    // One pixmap per side: 16, 32, 64 and 128. The file names follow the pattern
    // "icona-finestra-16.png".
    QIcon icona;
    for (int lato : {16, 32, 64, 128})
        icona.addPixmap(QPixmap::fromImage(leggiImmagine(
            immagine("icona-finestra-") + QString::number(lato) + QStringLiteral(".png"), 1.0)));
    return icona;
}

// The window is a drawing in colours of its own: the light palette it was
// drawn with, whatever the desktop's theme. Every role of every group is set,
// so that no colour of an application palette reaches through.
QPalette tavolozzaFinestra() {
    // Default-constructed palette, filled first for every colour group and then overridden for the
    // Disabled group only.
    QPalette t;
    const std::pair<QPalette::ColorRole, QRgb> colori[] = {
        {QPalette::WindowText, 0xff000000},
        {QPalette::Button, 0xffefefef},
        {QPalette::Light, 0xffffffff},
        {QPalette::Midlight, 0xffcacaca},
        {QPalette::Dark, 0xff9f9f9f},
        {QPalette::Mid, 0xffb8b8b8},
        {QPalette::Text, 0xff000000},
        {QPalette::BrightText, 0xffffffff},
        {QPalette::ButtonText, 0xff000000},
        {QPalette::Base, 0xffffffff},
        {QPalette::Window, 0xffefefef},
        {QPalette::Shadow, 0xff767676},
        {QPalette::Highlight, 0xff308cc6},
        {QPalette::HighlightedText, 0xffffffff},
        {QPalette::Link, 0xff0000ff},
        {QPalette::LinkVisited, 0xffff00ff},
        {QPalette::AlternateBase, 0xfff7f7f7},
        {QPalette::NoRole, 0xff000000},
        {QPalette::ToolTipBase, 0xffffffdc},
        {QPalette::ToolTipText, 0xff000000},
        {QPalette::PlaceholderText, 0x80000000},
    };
    // QPalette::All writes the same colour into the Active, Inactive and Disabled groups.
    // PlaceholderText keeps its alpha of 0x80, which makes it half-transparent black.
    for (const auto& [ruolo, colore] : colori)
        t.setColor(QPalette::All, ruolo, QColor::fromRgba(colore));
    const std::pair<QPalette::ColorRole, QRgb> disattivati[] = {
        {QPalette::WindowText, 0xffbebebe}, {QPalette::Dark, 0xffbebebe},
        {QPalette::Text, 0xffbebebe},       {QPalette::ButtonText, 0xffbebebe},
        {QPalette::Base, 0xffefefef},       {QPalette::Shadow, 0xffb1b1b1},
        {QPalette::Highlight, 0xff919191},
    };
    // Applied after the loop above, so these seven roles differ only when a control is disabled,
    // where they grey out text and frames.
    for (const auto& [ruolo, colore] : disattivati)
        t.setColor(QPalette::Disabled, ruolo, QColor::fromRgba(colore));
    return t;
}

// The style the window's table, scroll bars and progress bar were drawn
// with, also where the desktop chooses another, before the window or while
// it is shown; one for every window.
QStyle* stileFinestra() {
    // A function-local static, so the style is created once per process and the lambda's result is
    // reused by every call. It may be nullptr when Fusion is not available, which every caller
    // checks.
    static QStyle* fusion = [] {
        QStyle* s = QStyleFactory::create(QStringLiteral("Fusion"));
        // Parented to the application object so it is deleted with it rather than with any single
        // window.
        if (s)
            s->setParent(qApp);
        return s;
    }();
    return fusion;
}

// Twenty keys, each turned into a ":/mappe/<key>.png" path in creaControlli. The keys are also
// used to look up the map picture and its spoken name.
const char* const chiaviRegioni[] = {"M_ABR", "M_BAS", "M_CAL", "M_CAM", "M_EMR", "M_FVG", "M_LAZ",
                                     "M_LIG", "M_LOM", "M_MAR", "M_MOL", "M_PIE", "M_PUG", "M_SAR",
                                     "M_SIC", "M_TAA", "M_TOS", "M_UMB", "M_VAO", "M_VNT"};

} // namespace

// The environment is moved in. It supplies the factories for EchoLink and the downloader, the
// program folder, and the end and fatal-error callbacks used below.
FrmMain::FrmMain(Ambiente ambiente, QWidget* parent)
    : QWidget(parent)
    , ambiente_(std::move(ambiente)) {
    inizializzaRisorse();
    static std::once_flag accessibile;
    // std::call_once installs the factory only once even when several windows are built.
    // Installing it again would add a duplicate entry to Qt's factory list.
    std::call_once(accessibile, [] { QAccessible::installFactory(interfacciaFinestra); });
    // Without a factory there is no downloader, and avviaScaricatore then silently does nothing.
    if (ambiente_.creaScaricatore)
        scaricatore_ = ambiente_.creaScaricatore();
    creaControlli();
    collegaRegistro();
}

FrmMain::~FrmMain() {
    // Form_Terminate unloads only if nothing has unloaded the window yet, so destroying it after a
    // close or timed exit does not stop and terminate twice.
    Form_Terminate();
}

Etichetta* FrmMain::LblInfo(int indice) const {
    // Only index 4 exists; any other index gives nullptr, so callers must ask for 4.
    return indice == 4 ? lblInfo4_ : nullptr;
}

void FrmMain::creaControlli() {
    // Set before anything else so that testoFinestra and luce3D below read this palette rather
    // than the application's.
    setPalette(tavolozzaFinestra());
    setFixedSize(455, 666);
    setFont(grassetto());
    setWindowIcon(iconaFinestra());

    Sfondo = new Immagine(-1, this);
    Sfondo->setPicture(immagine("tablet.png"));
    Sfondo->setGeometry(0, 0, 452, 664);
    // The background picture covers the whole window and would otherwise take clicks on any area
    // not covered by a control.
    Sfondo->setAttribute(Qt::WA_TransparentForMouseEvents);

    const QColor testoFinestra = palette().color(QPalette::WindowText);
    // Rounded-corner flag for each of the eight panels, by index. Panels 1 and 3 are drawn in
    // explicit black; the rest use the window text colour, which is also black under this palette.
    const std::array<bool, 8> arrotondate = {true, true, false, true, true, false, false, true};
    for (int i = 0; i < 8; ++i)
        shapeUC_[i] =
            new Forma(arrotondate[i], (i == 1 || i == 3) ? QColor(Qt::black) : testoFinestra, this);

    struct DatiEtichetta {
        int indice;
        QColor testo;
        bool grassetto;
        Qt::Alignment allineamento;
        bool trasparente, bordo;
        QString caption;
    };
    const QColor luce3D = palette().color(QPalette::Midlight);
    // One row per label: index, text colour, bold or not, alignment, transparent background,
    // border and starting caption. Empty braces mean the caption starts empty.
    const DatiEtichetta etichette[] = {
        {Info::TitoloElenco, QColor(0xC0, 0xFF, 0xFF), true, Qt::AlignLeft, true, false,
         Testi::utentiConnessi},
        {Contatore::Conferenze, bluScuro, true, Qt::AlignHCenter, false, true, {}},
        {Contatore::LinkRadio, bluScuro, true, Qt::AlignHCenter, false, true, {}},
        {Contatore::User, bluScuro, true, Qt::AlignHCenter, false, true, {}},
        {Contatore::NodiDigitali, bluScuro, true, Qt::AlignHCenter, false, true, {}},
        {Info::Sito, QColor(Qt::black), false, Qt::AlignHCenter, true, false,
         QString::fromUtf8(costantiMemorizzate().sitoWeb)},
        {Info::TitoloStazione, bluScuro, true, Qt::AlignLeft, false, true, Testi::titoloInfoUtente},
        {Info::Dettaglio, QColor(Qt::black), true, Qt::AlignHCenter, false, true, {}},
        {Info::TitoloInformazioni, bluScuro, true, Qt::AlignHCenter, false, true,
         Testi::titoloInformazioni},
        {Info::RigaRX, QColor(Qt::white), true, Qt::AlignHCenter, false, true, Testi::rxEchoLink},
        {Info::Parlante, bluScuro, true, Qt::AlignHCenter, false, false, {}},
        {Info::RigaParlante, bluScuro, true, Qt::AlignHCenter, false, false, {}},
    };
    for (const auto& d : etichette) {
        auto* e = new Etichetta(d.indice, this);
        e->setForeColor(d.testo);
        e->setFont(d.grassetto ? grassetto() : normale9());
        e->setAllineamento(d.allineamento);
        e->setTrasparente(d.trasparente);
        e->setBordo(d.bordo);
        e->setCaption(d.caption);
        // Each index must fall in the 12-slot array. The twelve rows fill it, and any slot left
        // empty stays nullptr, which nomina skips.
        labelInfo_[d.indice] = e;
        // Every handler runs through esegui, so none runs after unload, and an AutomationError it
        // throws ends the program with its text. Capturing i by reference is fine because esegui
        // calls the handler before returning.
        connect(e, &Etichetta::clicked, this,
                [this](int i) { esegui([&] { LabelInfo_Click(i); }); });
        connect(e, &Etichetta::mouseMoved, this,
                [this](int i) { esegui([&] { LabelInfo_MouseMove(i); }); });
    }
    // Done after the loop because setTrasparente and the table set no background colour.
    LabelInfo(Info::RigaRX)->setBackColor(QColor(0x00, 0x80, 0x00));
    LabelInfo(Info::Parlante)->setBackColor(luce3D);
    LabelInfo(Info::RigaParlante)->setBackColor(luce3D);

    // Kept outside labelInfo_, so it is reached only through LblInfo(4).
    lblInfo4_ = new Etichetta(4, this);
    lblInfo4_->setForeColor(QColor(0xFF, 0x00, 0x00));
    lblInfo4_->setFont(normale9());
    lblInfo4_->setAllineamento(Qt::AlignHCenter);
    lblInfo4_->setTrasparente(true);
    lblInfo4_->setCaption(Testi::informazioni(QString::fromUtf8(costantiMemorizzate().sitoWeb)));

    // Two command icons. Each emits its own index, which ImageIcon_Click compares with
    // Icona::Termina and Icona::Scarica.
    for (int i = 0; i < 2; ++i) {
        imageIcon_[i] = new Immagine(i, this);
        connect(imageIcon_[i], &Immagine::clicked, this,
                [this](int n) { esegui([&] { ImageIcon_Click(n); }); });
        connect(imageIcon_[i], &Immagine::mouseMoved, this,
                [this](int n) { esegui([&] { ImageIcon_MouseMove(n); }); });
    }
    ImageIcon(Icona::Scarica)->setPicture(immagine("scarica.png"));
    ImageIcon(Icona::Scarica)->setToolTip(Testi::tooltipScarica);
    ImageIcon(Icona::Termina)->setPicture(immagine("termina.png"));
    ImageIcon(Icona::Termina)->setToolTip(Testi::tooltipTermina);

    for (int i = 0; i < 2; ++i) {
        // The logos are pictures only and let clicks fall through.
        imageLogo_[i] = new Immagine(i, this);
        imageLogo_[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ImageLogo(Logo::EchoLink)->setPicture(immagine("logo-echolink.png"));
    ImageLogo(Logo::CVN)->setPicture(immagine("logo-cvn.png"));

    // Fills the key-to-path map once. For example, "M_LAZ" maps to ":/mappe/M_LAZ.png".
    for (const char* chiave : chiaviRegioni) {
        const QString k = QLatin1String(chiave);
        ImageList2.insert(k, QStringLiteral(":/mappe/") + k + QStringLiteral(".png"));
    }
    for (int i = 0; i < 3; ++i) {
        imageRegione_[i] = new Immagine(i, this);
        connect(imageRegione_[i], &Immagine::clicked, this,
                [this](int n) { esegui([&] { ImageRegione_Click(n); }); });
        connect(imageRegione_[i], &Immagine::mouseMoved, this,
                [this](int n) { esegui([&] { ImageRegione_MouseMove(n); }); });
    }
    ImageRegione(Regione::ApriCartina)->setPicture(immagine("cartina.png"));
    // The map starts on the "M_LAZ" picture with its matching spoken name, and stays hidden until
    // it is opened.
    ImageRegione(Regione::Cartina)->setPicture(ImageList2.value(QStringLiteral("M_LAZ")));
    ImageRegione(Regione::Cartina)->setAccessibleName(nomeCartina(QStringLiteral("M_LAZ")));
    ImageRegione(Regione::Cartina)->setBordo(true);
    ImageRegione(Regione::Cartina)->hide();
    ImageRegione(Regione::ChiudiCartina)->setPicture(immagine("termina.png"));
    ImageRegione(Regione::ChiudiCartina)->setToolTip(Testi::tooltipChiudiCartina);
    ImageRegione(Regione::ChiudiCartina)->hide();

    ImageUC = new Immagine(0, this);
    ImageUC->setPicture(immagine("attesa.png"));
    ImageUC->hide();

    // A selected row's picture is tinted with the highlight colour, which Qt
    // takes from the application's palette: tinted here with the window's.
    QStyleOption tinta;
    // Only the palette is set on the option, so the tint comes from the window's Highlight colour,
    // 0x308cc6.
    tinta.palette = palette();
    // Falls back to the widget's own style when Fusion could not be created.
    const QStyle* stileTinta = stileFinestra() ? stileFinestra() : style();
    for (const char* nome :
         {"riga-persona", "riga-casa", "riga-croce", "riga-stop", "riga-monitor"}) {
        QIcon icona;
        // Both sizes as ready pixels: the icon holds them from the start.
        for (const char* densita : {".png", "@2x.png"}) {
            const QPixmap figura =
                QPixmap::fromImage(leggiImmagine(immagine(nome) + QLatin1String(densita), 1.0));
            icona.addPixmap(figura);
            // Each pixmap is added twice: as the normal picture, and as the style's selected-state
            // version tinted with the option's palette.
            icona.addPixmap(stileTinta->generatedIconPixmap(QIcon::Selected, figura, &tinta),
                            QIcon::Selected);
        }
        // Appended in the order of the name list, so position 1 in the 1-based list is
        // "riga-persona" and position 5 is "riga-monitor".
        ImageList1.append(icona);
    }

    // The table is given the finished icon list, so ImageList1 must be complete before this line.
    ListViewUC = new ElencoUtenti(ImageList1, this);
    QPalette tavolozza = ListViewUC->palette();
    tavolozza.setColor(QPalette::Base, grigio);
    tavolozza.setColor(QPalette::Window, grigio);
    tavolozza.setColor(QPalette::Text, QColor(0x86, 0x72, 0x49));
    ListViewUC->setPalette(tavolozza);
    ListViewUC->setFont(arial(13, false));
    ListViewUC->setHeaderHidden(true);
    // Column widths are fixed later in Form_Load; stretching the last section would override them.
    ListViewUC->header()->setStretchLastSection(false);
    connect(ListViewUC, &ElencoUtenti::clicked, this,
            [this] { esegui([&] { ListViewUC_Click(); }); });
    connect(ListViewUC, &ElencoUtenti::keyPressed, this,
            [this](int k) { esegui([&] { ListViewUC_KeyPress(k); }); });

    ProgBarXP1 = new BarraProgresso(this);
    ProgBarXP1->setFont(grassetto());
    ProgBarXP1->hide();
    if (QStyle* stile = stileFinestra()) {
        // setStyle does not pass a style to existing or future children. The header, viewport and
        // scroll bars found here are therefore set one by one along with the table and progress
        // bar.
        QList<QWidget*> conStile = ListViewUC->findChildren<QWidget*>();
        conStile << ListViewUC << ProgBarXP1;
        for (QWidget* w : conStile)
            w->setStyle(stile);
    }

    // Front to back as the window is drawn: each picture and label lies above
    // the panel behind it; the table and the progress bar above everything.
    QWidget* daDietroADavanti[] = {Sfondo,
                                   ShapeUC(Riquadro::Informazioni),
                                   ShapeUC(Riquadro::Parlante),
                                   LabelInfo(Info::TitoloElenco),
                                   ShapeUC(Riquadro::Termina),
                                   ShapeUC(Riquadro::Contatori),
                                   ImageIcon(Icona::Termina),
                                   ShapeUC(Riquadro::Scarica),
                                   ImageIcon(Icona::Scarica),
                                   ImageLogo(Logo::CVN),
                                   ShapeUC(Riquadro::Attesa),
                                   ImageUC,
                                   LabelInfo(Info::Parlante),
                                   LabelInfo(Info::RigaParlante),
                                   LabelInfo(Info::Dettaglio),
                                   LabelInfo(Info::TitoloStazione),
                                   LabelInfo(Info::TitoloInformazioni),
                                   LabelInfo(Contatore::LinkRadio),
                                   LabelInfo(Contatore::User),
                                   LabelInfo(Contatore::NodiDigitali),
                                   LabelInfo(Contatore::Conferenze),
                                   LblInfo(4),
                                   ShapeUC(Riquadro::RX),
                                   LabelInfo(Info::RigaRX),
                                   ShapeUC(Riquadro::LogoEchoLink),
                                   ImageLogo(Logo::EchoLink),
                                   LabelInfo(Info::Sito),
                                   ImageRegione(Regione::Cartina),
                                   ImageRegione(Regione::ChiudiCartina),
                                   ImageRegione(Regione::ApriCartina),
                                   ProgBarXP1,
                                   ListViewUC};
    // Each raise puts the widget on top of those raised before it. The last one, the table, ends
    // up above everything else.
    for (QWidget* w : daDietroADavanti)
        w->raise();

    // The names every handler uses, also for accessibility tools.
    auto nomina = [](const auto& controlli, const char* nome) {
        // Works on any of the std::array members. A nullptr slot gets no name, and the name is the
        // prefix plus the index, for example "LabelInfo7".
        for (std::size_t i = 0; i < controlli.size(); ++i)
            if (controlli[i])
                controlli[i]->setObjectName(QLatin1String(nome) + QString::number(i));
    };
    nomina(labelInfo_, "LabelInfo");
    nomina(shapeUC_, "ShapeUC");
    nomina(imageIcon_, "ImageIcon");
    nomina(imageRegione_, "ImageRegione");
    nomina(imageLogo_, "ImageLogo");
    lblInfo4_->setObjectName(QStringLiteral("LblInfo4"));
    ListViewUC->setObjectName(QStringLiteral("ListViewUC"));
    ProgBarXP1->setObjectName(QStringLiteral("ProgBarXP1"));
    ImageUC->setObjectName(QStringLiteral("ImageUC"));
    setObjectName(QStringLiteral("FrmMain"));
    // Each layout entry finds its control by the object names set just above, so renaming a
    // control or reordering these steps breaks the layout. Only direct children are searched,
    // which keeps the table's inner widgets out of the match.
    for (const Posizione& p : disposizione) {
        auto* c = findChild<QWidget*>(QLatin1String(p.controllo), Qt::FindDirectChildrenOnly);
        Q_ASSERT(c);
        c->setGeometry(px(p.left), px(p.top), px(p.width), px(p.height));
    }
    // What acts on a click, for assistive tools: the command icons, the
    // region map's icons and the counters.
    for (ControlloIndicizzato* c :
         {ImageIcon(Icona::Termina), ImageIcon(Icona::Scarica),
          ImageRegione(Regione::ChiudiCartina), ImageRegione(Regione::ApriCartina)})
        c->setPremibile(true);
    // The counters get the same clickable marking as the icons; LabelInfo_Click decides what a
    // click does.
    for (int i : Contatore::tutti)
        LabelInfo(i)->setPremibile(true);

    // Tab from the table down the right column, as the eye goes; a screen
    // reader reads the window in the same order.
    QWidget* const perTab[] = {ListViewUC,
                               ImageIcon(Icona::Scarica),
                               ImageIcon(Icona::Termina),
                               LabelInfo(Contatore::Conferenze),
                               LabelInfo(Contatore::LinkRadio),
                               LabelInfo(Contatore::User),
                               LabelInfo(Contatore::NodiDigitali),
                               ImageRegione(Regione::ApriCartina),
                               ImageRegione(Regione::ChiudiCartina)};
    // Chains each control to the next, starting at 1, so eight calls link all nine controls in
    // order.
    for (std::size_t i = 1; i < std::size(perTab); ++i)
        setTabOrder(perTab[i - 1], perTab[i]);
    // This list is what AccessibileFinestra returns as the window's children. The background, the
    // panels and every control not listed here are never offered to assistive tools.
    ordineDiLettura_ = {LabelInfo(Info::TitoloElenco),
                        ListViewUC,
                        ImageIcon(Icona::Scarica),
                        ImageLogo(Logo::EchoLink),
                        ImageIcon(Icona::Termina),
                        ImageLogo(Logo::CVN),
                        LabelInfo(Contatore::Conferenze),
                        LabelInfo(Contatore::LinkRadio),
                        LabelInfo(Contatore::User),
                        LabelInfo(Contatore::NodiDigitali),
                        LabelInfo(Info::Sito),
                        LabelInfo(Info::TitoloStazione),
                        ImageRegione(Regione::ApriCartina),
                        LabelInfo(Info::Dettaglio),
                        ImageUC,
                        ImageRegione(Regione::Cartina),
                        LabelInfo(Info::TitoloInformazioni),
                        LblInfo(4),
                        ProgBarXP1,
                        ImageRegione(Regione::ChiudiCartina),
                        LabelInfo(Info::RigaRX),
                        LabelInfo(Info::Parlante),
                        LabelInfo(Info::RigaParlante)};

    // Names for what a screen reader cannot see: the pictures, the "?" icon
    // whose tooltip comes and goes, and the table, named by its heading.
    ImageLogo(Logo::EchoLink)->setAccessibleName(QStringLiteral("Logo di EchoLink"));
    ImageLogo(Logo::CVN)->setAccessibleName(QStringLiteral("Logo della rete C.V.N."));
    ImageUC->setAccessibleName(QStringLiteral("Attendere: scaricamento dell'archivio in corso"));
    ImageRegione(Regione::ApriCartina)->setAccessibleName(Testi::tooltipCartina.trimmed());
    // Named from the heading's current text, and the connect below keeps the name in step whenever
    // the caption changes.
    ListViewUC->setAccessibleName(LabelInfo(Info::TitoloElenco)->testoMostrato());
    connect(LabelInfo(Info::TitoloElenco), &Etichetta::captionChanged, ListViewUC,
            &QWidget::setAccessibleName);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Where Qt can say it, the new talker is spoken wherever the focus is; Qt
    // 6.4 sends only the label's name change.
    connect(LabelInfo(Info::Parlante), &Etichetta::captionChanged, this,
            [this](const QString& testo) {
                // A cleared caption, or no assistive tool running, sends nothing, so emptying the
                // talker label is never announced.
                if (testo.isEmpty() || !QAccessible::isActive())
                    return;
                QAccessibleAnnouncementEvent annuncio(LabelInfo(Info::Parlante), testo);
                QAccessible::updateAccessibility(&annuncio);
            });
#endif

    // Design state: every control shown but these.
    for (QWidget* w : daDietroADavanti)
        w->setHidden(false);
    LabelInfo(Info::RigaRX)->hide();
    ImageUC->hide();
    ImageRegione(Regione::Cartina)->hide();
    ImageRegione(Regione::ChiudiCartina)->hide();
    ProgBarXP1->hide();

    // Builds a precise-type timer owned by the window and routes its timeout through esegui. None
    // is started here except Timer6.
    auto timer = [this](int intervallo, void (FrmMain::*handler)()) {
        auto* t = new QTimer(this);
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(intervallo);
        connect(t, &QTimer::timeout, this,
                [this, handler] { esegui([&] { (this->*handler)(); }); });
        return t;
    };
    TimerR = timer(Tempi::rotazione, &FrmMain::TimerR_Timer);
    TimerRilev = timer(Tempi::tickCiclo, &FrmMain::TimerRilev_Timer);
    TimerEchoChiuso = timer(Tempi::attesaChiusura, &FrmMain::TimerEchoChiuso_Timer);
    TimerEsci = timer(Tempi::ritardoArresto, &FrmMain::TimerEsci_Timer);
    Timer6 = timer(Tempi::minuto, &FrmMain::Timer6_Timer);
    // Only the minute timer runs from construction. The others are started by the handlers that
    // need them.
    Timer6->start();
}

// After rilasciaEchoLink the pointer is null, and any use throws. Inside esegui that becomes
// erroreNonGestito, which stops the program and reports error 91.
EchoLink& FrmMain::echo() {
    if (!EchoL)
        throw AutomationError(ErroreAutomazione::OggettoNonImpostato,
                              QStringLiteral("Variabile oggetto non impostata"));
    return *EchoL;
}

void FrmMain::collegaEventiEchoLink() {
    // Kept as a raw pointer only for connecting; rilasciaEchoLink removes these connections before
    // the object is dropped.
    EchoLink* e = EchoL.get();
    connect(e, &EchoLink::Closing, this, [this] { esegui([&] { EchoL_Closing(); }); });
    connect(e, &EchoLink::RX, this, [this](bool b) { esegui([&] { EchoL_RX(b); }); });
    connect(e, &EchoLink::TX, this, [this](bool b) { esegui([&] { EchoL_TX(b); }); });
    connect(e, &EchoLink::PTT, this, [this](bool b) { esegui([&] { EchoL_PTT(b); }); });
    connect(e, &EchoLink::Connected, this,
            [this](const QString& c, const QString& n, const QString& a) {
                esegui([&] { EchoL_Connected(c, n, a); });
            });
    connect(e, &EchoLink::Disconnected, this,
            [this](const QString& c) { esegui([&] { EchoL_Disconnected(c); }); });
    connect(e, &EchoLink::StationTextReceived, this,
            [this](const QString& t) { esegui([&] { EchoL_StationTextReceived(t); }); });
}

void FrmMain::rilasciaEchoLink() {
    if (!EchoL)
        return;
    // The object may be the sender of the event being handled: no more events
    // from it, and it goes once the event is over.
    EchoL->disconnect(this);
    // release() empties EchoL at once, so echo() throws from here on, while deleteLater keeps the
    // object alive until control returns to the event loop.
    EchoL.release()->deleteLater();
}

QString FrmMain::percorso(const QString& nomeFile) const {
    return FileProgramma::percorso(ambiente_.cartellaProgramma, nomeFile);
}

void FrmMain::avviaScaricatore(const QString& nomeFile, Scaricatore::Ciclo ciclo) {
    // The URL is the decoded server address plus the file name, and the local target is that name
    // in the program folder.
    if (scaricatore_)
        scaricatore_->scarica(QUrl(indirizzoServer + nomeFile), percorso(nomeFile), ciclo);
}

ArchivioUC::NomiConferenze FrmMain::nomiConferenze() const {
    // Same order as the names are decoded in Form_Load.
    return {nomeVestora, nomePortel, nomeMontargo};
}

// ---- Start-up ----

void FrmMain::Form_Load() {
    // The two scratch members are reused for each constant. Each result is copied out of
    // testoDecodificato before the next decode overwrites it.
    testoCodificato = QString::fromLatin1(costantiMemorizzate().titolo);
    DecodificaCostante(testoCodificato, testoDecodificato);
    titolo = testoDecodificato;

    setWindowTitle(titolo + Testi::suffissoTitolo);

    // 200 twips from the right edge of the screen, centred vertically. Nothing
    // corrects a screen narrower than the window.
    if (const QScreen* schermo = QGuiApplication::primaryScreen()) {
        const QRect s = schermo->geometry();
        const QRect f = frameGeometry();
        // Pixels times 15 gives twips at 96 dots per inch. For example, a 1920 by 1080 screen and
        // a 460 by 700 frame give left = 28800 - 6900 - 200 = 21700 twips (1447 px) and top =
        // (16200 - 10500) / 2 = 2850 twips (190 px).
        const double left = s.width() * 15.0 - f.width() * 15.0 - 200.0;
        const double top = (s.height() * 15.0 - f.height() * 15.0) / 2.0;
        move(s.x() + qRound(left / 15.0), s.y() + qRound(top / 15.0));
    }

    // Connected right after creation, before echo() is first used, so the handlers are in place
    // from the first query on.
    EchoL = ambiente_.creaEchoLink();
    collegaEventiEchoLink();

    mioNominativo = echo().LocalStation().Callsign;

    QString* nomi[] = {&nomeVestora, &nomePortel, &nomeMontargo};
    const auto& costanti = costantiMemorizzate();
    const char* codificati[] = {costanti.confBase, costanti.confSeconda, costanti.confTerza};
    // Each conference name is wrapped in asterisks. For example, a decoded "ABC" becomes "*ABC*",
    // the form later compared by IsConnectedTo.
    for (int i = 0; i < 3; ++i) {
        testoCodificato = QString::fromLatin1(codificati[i]);
        DecodificaCostante(testoCodificato, testoDecodificato);
        *nomi[i] = QStringLiteral("*") + testoDecodificato + QStringLiteral("*");
    }
    testoCodificato = QString::fromLatin1(costanti.server);
    DecodificaCostante(testoCodificato, testoDecodificato);
    indirizzoServer = testoDecodificato + Testi::perProgEsterni;

    ShapeUC(Riquadro::Attesa)->hide();
    LabelInfo(Info::Parlante)->setCaption({});
    LabelInfo(Info::RigaParlante)->setCaption({});
    LabelInfo(Info::RigaRX)->hide();
    // These labels are cleared by raw index; the list must keep matching the label table's
    // indices.
    for (int i : {4, 9, 8, 6, 10})
        LabelInfo(i)->setCaption({});
    ImageRegione(Regione::Cartina)->hide();
    ImageRegione(Regione::ChiudiCartina)->hide();
    LabelInfo(Info::Dettaglio)->setHeightTwips(altezzaDettaglio);

    // Decides the mode and may end the program through MostraMessaggio, so it runs after every
    // name and address above is decoded.
    VerificaStazione();

    ListViewUC->clear();
    ListViewUC->setColumnWidth(0, px(360));
    ListViewUC->setColumnWidth(1, px(1320));

    // Only when a conference connection put the window in mode 0 and EchoLink is already
    // receiving. In that case the RX row and traffic text are shown at once, and the rotation
    // timer is stopped.
    if (modoInfo == 0 && echo().Receiving()) {
        LabelInfo(Info::RigaRX)->show();
        LabelInfo(Info::Parlante)->setCaption(Testi::trafficoEchoLink);
        LabelInfo(Info::RigaParlante)->setCaption({});
        TimerR->stop();
    }

    // The first download uses the default new cycle. With no downloader it does nothing.
    avviaScaricatore(Testi::fileNodi);
}

// ---- Operating checks and display modes ----

void FrmMain::VerificaStazione() {
    // A refused station stops here with message 1, which releases EchoLink and schedules the exit;
    // none of the checks below run.
    if (vb::stazioneRifiutata(mioNominativo)) {
        MostraMessaggio(1);
        return;
    }
    confTrovata = 0;
    confCollegata.clear();
    // A state of 0 shows the information screen; modoInfo is then left at 0 after ImpostaModo(1)
    // set it to 1.
    if (echo().ConnectionState() == 0) {
        MostraInfo();
        ImpostaModo(1);
        modoInfo = 0;
        return;
    }
    // Every name is tested, so when several match, the last in the order Vestora, Portel, Montargo
    // is the one kept.
    for (const QString* nome : {&nomeVestora, &nomePortel, &nomeMontargo}) {
        if (echo().IsConnectedTo(*nome)) {
            confTrovata = 1;
            confCollegata = *nome;
        }
    }
    if (confTrovata == 0)
        MostraInfo();
    else
        ImpostaModo(0);
}

// Only 0 and 1 are handled; any other value changes nothing.
void FrmMain::ImpostaModo(int modo) {
    // Mode 0 is the table mode: it stops any pending exit, shows the download icon and writes the
    // normal hint in black.
    if (modo == 0) {
        modoInfo = 0;
        ListViewUC->clear();
        TimerEsci->stop();
        ImageIcon(Icona::Scarica)->show();
        LabelInfo(Info::TitoloElenco)->setCaption(Testi::utentiConnessi);
        messaggio = Testi::suggerimentoNormale;
        LblInfo(4)->setForeColor(Qt::black);
        LblInfo(4)->setCaption(messaggio);
    } else if (modo == 1) {
        // Mode 1 is the information mode: it stops the rotation timer, closes the map and resets
        // the detail panel, the selection and the map flag.
        modoInfo = 1;
        ListViewUC->clear();
        TimerR->stop();
        for (int i = 0; i < 3; ++i)
            ImageRegione(i)->hide();
        LabelInfo(Info::Dettaglio)->setHeightTwips(altezzaDettaglio);
        ShapeUC(Riquadro::Informazioni)->show();
        LabelInfo(Info::TitoloInformazioni)->show();
        LblInfo(4)->show();
        mostraCartina = 0;
        rigaSelezionata = 0;
        ImageIcon(Icona::Termina)->show();
        ImageIcon(Icona::Scarica)->hide();
        LabelInfo(Info::TitoloElenco)->setCaption(Testi::utentiConnessi);
        LabelInfo(Info::Dettaglio)->setCaption({});
    }
}

void FrmMain::MostraInfo() {
    ImpostaModo(1);
    // Same red information text that the label got at construction, rebuilt from the site
    // constant.
    messaggio = Testi::informazioni(QString::fromUtf8(costantiMemorizzate().sitoWeb));
    for (int i : Contatore::tutti)
        LabelInfo(i)->setCaption({});
    ShapeUC(Riquadro::Informazioni)->show();
    LblInfo(4)->show();
    LblInfo(4)->setForeColor(QColor(0xFF, 0x00, 0x00));
    LblInfo(4)->setCaption(messaggio);
}

// The rotation and minute timers stop first, so neither can redraw over the stop text. EchoLink is
// released only after the text is up, and the window ends after ritardoArresto.
void FrmMain::MostraMessaggio(int codice) {
    TimerR->stop();
    Timer6->stop();
    ImpostaModo(1);
    const QString testo = Testi::messaggioStop(codice);
    ShapeUC(Riquadro::Informazioni)->show();
    LblInfo(4)->show();
    LblInfo(4)->setForeColor(QColor(0xFF, 0x00, 0x00));
    LblInfo(4)->setCaption(testo);
    rilasciaEchoLink();
    TimerEsci->setInterval(Tempi::ritardoArresto);
    TimerEsci->start();
}

// ---- Command icons and pointer feedback ----

void FrmMain::ImageIcon_Click(int Index) {
    // Termina releases EchoLink and ends after ritardoFine, a delay of its own distinct from the
    // stop-message one.
    if (Index == Icona::Termina) {
        rilasciaEchoLink();
        TimerEsci->setInterval(Tempi::ritardoFine);
        TimerEsci->start();
    } else if (Index == Icona::Scarica) {
        ImageRegione(Regione::Cartina)->hide();
        ImageRegione(Regione::ChiudiCartina)->hide();
        mostraCartina = 0;
        LabelInfo(Info::Dettaglio)->setHeightTwips(altezzaDettaglio);
        LabelInfo(Info::Dettaglio)->setCaption({});
        LblInfo(4)->hide();
        LabelInfo(Info::TitoloInformazioni)->hide();
        LabelInfo(Info::TitoloStazione)->hide();
        LabelInfo(Info::Dettaglio)->hide();
        ImageRegione(Regione::ApriCartina)->hide();
        ShapeUC(Riquadro::Attesa)->show();
        ShapeUC(Riquadro::Informazioni)->hide();
        for (int i : Contatore::tutti)
            LabelInfo(i)->setCaption({});
        ImageUC->show();
        LabelInfo(Info::TitoloElenco)->hide();
        ListViewUC->clear();
        ImageIcon(Icona::Termina)->hide();
        ImageIcon(Icona::Scarica)->hide();
        ShapeUC(Riquadro::Termina)->hide();
        ShapeUC(Riquadro::Scarica)->hide();
        ProgBarXP1->show();
        ProgBarXP1->setValue(1);
        contaRilev = 0;
        archivioVuoto = 0;
        TimerRilev->setInterval(Tempi::tickCiclo);
        TimerRilev->start();
    }
}

void FrmMain::ImageIcon_MouseMove(int Index) {
    // Only the two known icons change cursor; any other index is ignored.
    if (Index == Icona::Termina || Index == Icona::Scarica)
        ImageIcon(Index)->setCursor(Qt::PointingHandCursor);
}

void FrmMain::LabelInfo_MouseMove(int Index) {
    Etichetta* e = LabelInfo(Index);
    // Only these three counters, and only while showing a number, get the hand cursor; an empty
    // caption restores the default.
    if ((Index == Contatore::LinkRadio || Index == Contatore::User ||
         Index == Contatore::NodiDigitali) &&
        !e->caption().isEmpty())
        e->setCursor(Qt::PointingHandCursor);
    else
        e->unsetCursor();
}

// ---- Shutdown ----

void FrmMain::TimerEsci_Timer() {
    Form_Unload();
}

void FrmMain::Form_Terminate() {
    // Reached from the destructor; skipped when a close, timer or stop has already unloaded the
    // window.
    if (!scaricata_)
        Form_Unload();
}

void FrmMain::Form_Unload() {
    // The flag that fermaTutto sets makes unloading happen once, whichever of the timer, close
    // event or destructor comes first.
    if (scaricata_)
        return;
    fermaTutto();
    if (ambiente_.terminaProgramma)
        ambiente_.terminaProgramma(0);
}

void FrmMain::closeEvent(QCloseEvent* e) {
    // The close is always accepted: the unload has already stopped everything.
    Form_Unload();
    e->accept();
}

void FrmMain::fermaTutto() {
    // EchoLink goes first so its events stop. The flag then blocks every esegui handler, and the
    // timers are stopped before the window hides.
    rilasciaEchoLink();
    scaricata_ = true;
    for (QTimer* t : {TimerR, TimerRilev, TimerEchoChiuso, TimerEsci, Timer6})
        t->stop();
    hide();
}

// Same as Form_Unload, but with no check of the flag, so it stops and ends even when called twice.
void FrmMain::fineImmediata() {
    fermaTutto();
    if (ambiente_.terminaProgramma)
        ambiente_.terminaProgramma(0);
}

void FrmMain::erroreNonGestito(const AutomationError& errore) {
    fermaTutto();
    // For example, error 91 gives "Errore di run-time '91':" followed by a blank line and
    // "Variabile oggetto non impostata".
    const QString testo = QStringLiteral("Errore di run-time '%1':\n\n%2")
                              .arg(errore.number())
                              .arg(errore.description());
    // fermaTutto runs first, so no handler or timer fires while the fatal-error callback shows the
    // text.
    if (ambiente_.erroreFatale)
        ambiente_.erroreFatale(testo);
}
