#include "core/scaricatore.h"

#include "core/testi.h"
#include "core/tracciati.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Enough for the archive's largest table a hundred times over, yet a new
// cycle starts only after a minute: a transfer never outlives its cycle.
constexpr int inattivitaMassima = 30000;
constexpr int durataMassima = 50000;
// The reply holds at most this much unread: a fast server waits for the disk
// instead of filling memory.
constexpr qint64 bufferLettura = 256 * 1024;

// A new file beside the destination that takes the destination's name only
// once complete. rename(2) replaces the directory entry itself: a symbolic
// link found there is replaced, its target never written.
class FileNuovo {
public:
    explicit FileNuovo(const QString& destinazione)
        : destinazione_(QFile::encodeName(destinazione)) {
        const QFileInfo info(destinazione);
        const QByteArray prefisso =
            QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName());
        for (int tentativo = 0; tentativo < 100 && fd_ < 0; ++tentativo) {
            temporaneo_ = prefisso + '.' +
                          QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
            fd_ = ::open(temporaneo_.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0)
            errore_ = errno;
    }
    ~FileNuovo() { scarta(); }
    FileNuovo(const FileNuovo&) = delete;
    FileNuovo& operator=(const FileNuovo&) = delete;

    bool scrivi(const char* dati, qint64 n) {
        while (fd_ >= 0 && n > 0) {
            const ssize_t scritti = ::write(fd_, dati, static_cast<size_t>(n));
            if (scritti < 0 && errno == EINTR)
                continue;
            if (scritti <= 0) {
                errore_ = scritti < 0 ? errno : ENOSPC;
                scarta();
                return false;
            }
            dati += scritti;
            n -= scritti;
        }
        return fd_ >= 0;
    }

    // Closes the file and puts it in the destination's place.
    bool sostituisci() {
        if (fd_ < 0)
            return false;
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 || ::rename(temporaneo_.constData(), destinazione_.constData()) != 0) {
            errore_ = errno;
            ::unlink(temporaneo_.constData());
            return false;
        }
        return true;
    }

    void scarta() {
        if (fd_ < 0)
            return;
        ::close(std::exchange(fd_, -1));
        ::unlink(temporaneo_.constData());
    }

    QString errore() const {
        return QFile::decodeName(destinazione_) + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(errore_));
    }

private:
    QByteArray destinazione_;
    QByteArray temporaneo_;
    int fd_ = -1;
    int errore_ = 0;
};

// One transfer in flight.
struct Trasferimento {
    QString destinazione;
    quint64 generazione = 0;
    LimitiScaricamento limiti{};
    std::unique_ptr<FileNuovo> file;
    qint64 ricevuti = 0;
    // Set when the program itself ends the transfer; the reply then only
    // reports that it was cancelled.
    EsitoScaricamento::Motivo interrotto = EsitoScaricamento::Riuscito;
    QString dettaglio;
};

EsitoScaricamento esitoDellaRisposta(QNetworkReply* risposta, const Trasferimento& t) {
    if (t.interrotto != EsitoScaricamento::Riuscito)
        return {t.interrotto, 0, t.dettaglio};
    const QVariant codice = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int stato = codice.toInt();
    switch (risposta->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return {EsitoScaricamento::Reindirizzamento, stato,
                QString::fromLatin1(risposta->rawHeader("Location"))};
    default:
        if (codice.isValid() && (stato < 200 || stato >= 300))
            return {EsitoScaricamento::StatoHttp, stato, {}};
        return {EsitoScaricamento::ErroreRete, stato, risposta->errorString()};
    }
    if (stato < 200 || stato >= 300)
        return {EsitoScaricamento::StatoHttp, stato, {}};
    return {};
}

} // namespace

QString EsitoScaricamento::descrizione() const {
    switch (motivo) {
    case Riuscito:
        return QStringLiteral("riuscito");
    case StatoHttp:
        return QStringLiteral("il server ha risposto con lo stato HTTP %1").arg(statoHttp);
    case Inattivita:
        return QStringLiteral("nessun dato dal server per %1").arg(dettaglio);
    case Scadenza:
        return QStringLiteral("non concluso entro %1").arg(dettaglio);
    case TroppoGrande:
        return QStringLiteral("il file supera il limite di %1").arg(dettaglio);
    case Reindirizzamento:
        return QStringLiteral("reindirizzato fuori dal server (%1)").arg(dettaglio);
    case ErroreRete:
        return QStringLiteral("errore di rete: %1").arg(dettaglio);
    case ErroreScrittura:
        return QStringLiteral("impossibile scrivere il file: %1").arg(dettaglio);
    }
    return {};
}

LimitiScaricamento ScaricatoreHttp::limitiPredefiniti(const QString& nomeFile) {
    if (nomeFile == Testi::fileNodi)
        return {inattivitaMassima, durataMassima, Tracciato::dimensioneMassimaNodi};
    return {inattivitaMassima, durataMassima, Tracciato::dimensioneMassimaArchivio};
}

ScaricatoreHttp::ScaricatoreHttp(QObject* parent, Limiti limiti)
    : Scaricatore(parent)
    , limiti_(std::move(limiti)) {}

ScaricatoreHttp::~ScaricatoreHttp() {
    // Transfers still running end here, unreported: their handlers use
    // members that are about to go. Each takes its temporary file with it.
    for (QNetworkReply* risposta : rete_.findChildren<QNetworkReply*>()) {
        risposta->disconnect(this);
        delete risposta;
    }
}

void ScaricatoreHttp::scarica(const QUrl& indirizzo, const QString& destinazione) {
    auto t = std::make_shared<Trasferimento>();
    t->destinazione = destinazione;
    t->generazione = ++avviati_[destinazione];
    t->limiti = limiti_(QFileInfo(destinazione).fileName());

    QNetworkRequest richiesta(indirizzo);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
    // The configured server may move a file within itself, never send the
    // program to another host or port.
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* risposta = rete_.get(richiesta);
    risposta->setReadBufferSize(bufferLettura);
    ++inCorso_;

    auto* inattivita = new QTimer(risposta);
    auto* scadenza = new QTimer(risposta);
    for (QTimer* timer : {inattivita, scadenza}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    const auto interrompi = [risposta, t](EsitoScaricamento::Motivo motivo, QString dettaglio) {
        if (t->interrotto != EsitoScaricamento::Riuscito)
            return;
        t->interrotto = motivo;
        t->dettaglio = std::move(dettaglio);
        risposta->abort();
    };
    const auto secondi = [](int ms) { return QStringLiteral("%1 s").arg(ms / 1000.0); };
    connect(inattivita, &QTimer::timeout, risposta,
            [=] { interrompi(EsitoScaricamento::Inattivita, secondi(t->limiti.inattivitaMs)); });
    connect(scadenza, &QTimer::timeout, risposta,
            [=] { interrompi(EsitoScaricamento::Scadenza, secondi(t->limiti.scadenzaMs)); });
    inattivita->start(t->limiti.inattivitaMs);
    scadenza->start(t->limiti.scadenzaMs);

    const QString limite = QStringLiteral("%1 byte").arg(t->limiti.dimensioneMassima);
    t->file = std::make_unique<FileNuovo>(destinazione);

    connect(risposta, &QNetworkReply::metaDataChanged, this, [=] {
        inattivita->start();
        bool annunciata = false;
        const qint64 lunghezza =
            risposta->header(QNetworkRequest::ContentLengthHeader).toLongLong(&annunciata);
        if (annunciata && lunghezza > t->limiti.dimensioneMassima)
            interrompi(EsitoScaricamento::TroppoGrande, limite);
    });
    // The body goes straight to the new file, a piece at a time.
    const auto leggi = [=] {
        if (t->interrotto != EsitoScaricamento::Riuscito)
            return;
        const QByteArray parte = risposta->readAll();
        if (parte.isEmpty())
            return;
        inattivita->start();
        t->ricevuti += parte.size();
        if (t->ricevuti > t->limiti.dimensioneMassima)
            interrompi(EsitoScaricamento::TroppoGrande, limite);
        else if (!t->file->scrivi(parte.constData(), parte.size()))
            interrompi(EsitoScaricamento::ErroreScrittura, t->file->errore());
    };
    connect(risposta, &QNetworkReply::readyRead, this, leggi);
    connect(risposta, &QNetworkReply::finished, this, [=, this] {
        inattivita->stop();
        scadenza->stop();
        risposta->deleteLater();
        --inCorso_;
        EsitoScaricamento esito = esitoDellaRisposta(risposta, *t);
        if (esito.riuscito()) {
            leggi();
            if (t->interrotto != EsitoScaricamento::Riuscito)
                esito = {t->interrotto, 0, t->dettaglio};
            else if (!t->file->sostituisci())
                esito = {EsitoScaricamento::ErroreScrittura, 0, t->file->errore()};
        }
        quint64& riuscito = riusciti_[destinazione];
        if (esito.riuscito()) {
            riuscito = qMax(riuscito, t->generazione);
        } else {
            t->file->scarta();
            qWarning("cvn-monitor: scaricamento di %s non riuscito: %s",
                     qUtf8Printable(indirizzo.toString()), qUtf8Printable(esito.descrizione()));
            // Nothing arrived: an empty file tells the readers so, unless a
            // transfer started after this one has already delivered the file.
            if (riuscito < t->generazione) {
                FileNuovo vuoto(destinazione);
                vuoto.sostituisci();
            }
        }
        emit terminato(destinazione, esito.riuscito(), esito);
    });
}
