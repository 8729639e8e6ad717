#include "app/registroprogramma.h"

#include "app/frmmain.h"
#include "core/fileprogramma.h"
#include "core/testi.h"
#include "register/frmregistro.h"
#include "register/notifiche.h"
#include "register/registro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>

namespace {

qint64 adesso() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The talker lines as the window shows them, without their captions.
QString senza(const QString& riga, std::initializer_list<const QString*> prefissi) {
    for (const QString* p : prefissi)
        if (riga.startsWith(*p))
            return riga.mid(p->size()).trimmed();
    return riga.trimmed();
}

// "CALL su Conf. *NAME*": the conference the talker came through.
QString conferenzaDi(const QString& nominativo, const QString& testoRX) {
    static const QString su = QStringLiteral(" su Conf. ");
    if (!testoRX.startsWith(nominativo + su))
        return {};
    return testoRX.mid(nominativo.size() + su.size()).trimmed();
}

} // namespace

RegistroProgramma* RegistroProgramma::installa(FrmMain& finestra, const QString& cartella) {
    return new RegistroProgramma(finestra, cartella);
}

RegistroProgramma* RegistroProgramma::di(const FrmMain& finestra) {
    return finestra.findChild<RegistroProgramma*>(QString(), Qt::FindDirectChildrenOnly);
}

RegistroProgramma::RegistroProgramma(FrmMain& finestra, const QString& cartella)
    : QObject(&finestra)
    , finestra_(finestra)
    , registro_(std::make_unique<Registro>(FileProgramma::percorso(cartella, Registro::nomeFile())))
    , notifiche_(std::make_unique<Notifiche>())
    , avvio_(adesso()) {
    connect(registro_.get(), &Registro::osservatoPresente, notifiche_.get(), &Notifiche::presente);
    connect(registro_.get(), &Registro::osservatoInTrasmissione, notifiche_.get(),
            &Notifiche::inTrasmissione);

    // The register window reads the file and keeps the watch list through the store.
    connect(&finestra, &FrmMain::registroAperto, this,
            [this](Consulta::FrmRegistro* f) { Consulta::collegaArchivio(f, *registro_); });
    connect(&finestra, &FrmMain::talkerNominato, this,
            [this](const QString& nominativo, const QString& testoRX) {
                registro_->talker(adesso(), nominativo, conferenzaDi(nominativo, testoRX),
                                  senza(finestra_.rigaTX1, {&Testi::gestore, &Testi::operatore}),
                                  senza(finestra_.rigaTX2, {&Testi::qth}), finestra_.rigaTX3);
            });
    connect(&finestra, &FrmMain::archivioLetto, this,
            [this](const QString& percorso, const std::vector<ArchivioUC::RigaTabella>& righe) {
                // The file's own time: reading the same archive again is no news.
                const QDateTime modifica = QFileInfo(percorso).lastModified();
                registro_->archivioLetto(
                    modifica.isValid() ? modifica.toMSecsSinceEpoch() : adesso(), righe);
            });
    // Connected after the window's own handler of the tick: the state it
    // leaves is the one recorded.
    connect(finestra.Timer6, &QTimer::timeout, this, [this] {
        registro_->minuto(adesso());
        aggiornaConferenza();
    });
    collegaEchoLink();
    aggiornaConferenza();
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { registro_->termina(adesso()); });

    // The file opens once the window has drawn its first frame; a window
    // that never paints (hidden, minimised at start) opens it a little later.
    finestra.installEventFilter(this);
    QTimer::singleShot(3000, this, [this] { apri(); });
}

void RegistroProgramma::apri() {
    if (aperto_)
        return;
    aperto_ = true;
    finestra_.removeEventFilter(this);
    registro_->apri(avvio_);
}

RegistroProgramma::~RegistroProgramma() {
    registro_->termina(adesso());
}

void RegistroProgramma::collegaEchoLink() {
    EchoLink* e = finestra_.EchoL.get();
    if (!e)
        return;
    // After the window's handlers, which were connected first.
    connect(e, &EchoLink::RX, this, [this](bool b) {
        if (!b)
            registro_->fineRicezione(adesso());
    });
    connect(e, &EchoLink::Disconnected, this, [this] {
        registro_->disconnessione(adesso());
        aggiornaConferenza();
    });
    connect(e, &EchoLink::Connected, this, [this] { aggiornaConferenza(); });
    connect(e, &EchoLink::Closing, this, [this] { registro_->chiusuraEchoLink(adesso()); });
}

void RegistroProgramma::aggiornaConferenza() {
    const bool collegata = finestra_.EchoL && finestra_.confTrovata == 1;
    registro_->conferenza(adesso(), collegata ? finestra_.confCollegata : QString());
}

bool RegistroProgramma::eventFilter(QObject* oggetto, QEvent* evento) {
    if (!aperto_ && oggetto == &finestra_ && evento->type() == QEvent::Paint) {
        // After the frame is out, not in the middle of drawing it.
        QMetaObject::invokeMethod(this, &RegistroProgramma::apri, Qt::QueuedConnection);
    }
    return QObject::eventFilter(oggetto, evento);
}
