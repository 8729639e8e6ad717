#include "core/scaricatore.h"

#include "core/diagnostica.h"
#include "core/testi.h"
#include "core/tracciati.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for the archive's largest table a hundred times over, yet a new
// cycle starts only after a minute: a transfer never outlives its cycle.
constexpr int inattivitaMassima = 30000;
constexpr int durataMassima = 50000;
// A temporary file untouched for this long belongs to no running transfer:
// each one ends within durataMassima, and its file changes with every piece.
constexpr qint64 etaTemporaneoAbbandonatoMs = 2 * durataMassima;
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

// A gzip or zlib body decoded as it arrives, into blocks of bounded size.
class Decodifica {
public:
    Decodifica() { iniziata_ = valida_ = inflateInit2(&z_, 15 + 32) == Z_OK; }
    ~Decodifica() {
        // A body found invalid still holds zlib's state.
        if (iniziata_)
            inflateEnd(&z_);
    }
    Decodifica(const Decodifica&) = delete;
    Decodifica& operator=(const Decodifica&) = delete;

    // Hands every decoded block to `blocco(dati, n)`, which returns false to
    // stop; false when the body is not valid.
    template <typename Blocco> bool decodifica(const QByteArray& parte, Blocco&& blocco) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parte.constData()));
        z_.avail_in = uInt(parte.size());
        while (valida_ && z_.avail_in > 0) {
            if (finito_) {
                // Another gzip member follows; trailing zero bytes are padding.
                if (*z_.next_in == 0) {
                    ++z_.next_in;
                    --z_.avail_in;
                    continue;
                }
                inflateReset(&z_);
                finito_ = false;
            }
            z_.next_out = reinterpret_cast<Bytef*>(uscita_);
            z_.avail_out = sizeof uscita_;
            const int esito = inflate(&z_, Z_NO_FLUSH);
            if (esito != Z_OK && esito != Z_STREAM_END && esito != Z_BUF_ERROR)
                valida_ = false;
            if (esito == Z_STREAM_END)
                finito_ = true;
            const qint64 n = qint64(sizeof uscita_ - z_.avail_out);
            if (n > 0 && !blocco(uscita_, n))
                return true;
            if (esito == Z_BUF_ERROR && n == 0)
                break;
        }
        return valida_;
    }
    // The body ended where a compressed stream may end.
    bool completa() const { return valida_ && finito_; }

private:
    z_stream z_{};
    char uscita_[64 * 1024];
    bool iniziata_ = false;
    bool valida_ = false;
    bool finito_ = false;
};

// One transfer in flight.
struct Trasferimento {
    QString destinazione;
    quint64 generazione = 0;
    quint64 ciclo = 0;
    LimitiScaricamento limiti{};
    std::unique_ptr<FileNuovo> file;
    // Set when the server encoded the body.
    std::unique_ptr<Decodifica> decodifica;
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
        return {EsitoScaricamento::Reindirizzamento, stato,
                QString::fromLatin1(risposta->rawHeader("Location"))};
    case QNetworkReply::TooManyRedirectsError:
        // Qt follows up to its limit and then gives up: the last request was one too many.
        return {
            EsitoScaricamento::TroppiRinvii, stato,
            QStringLiteral("%1 richieste").arg(risposta->request().maximumRedirectsAllowed() + 1)};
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
    case TroppiRinvii:
        return QStringLiteral("troppi reindirizzamenti all'interno del server (%1)").arg(dettaglio);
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

int ScaricatoreHttp::rimuoviTemporaneiAbbandonati(const QString& cartella,
                                                  const QStringList& nomi) {
    // Names as FileNuovo makes them: ".<name>.<a number in base 36>.tmp".
    const auto nostro = [&nomi](const QByteArray& voce) {
        for (const QString& nome : nomi) {
            const QByteArray prefisso = '.' + QFile::encodeName(nome) + '.';
            const qsizetype cifre = voce.size() - prefisso.size() - 4;
            if (cifre < 1 || cifre > 7 || !voce.startsWith(prefisso) || !voce.endsWith(".tmp"))
                continue;
            const QByteArray numero = voce.mid(prefisso.size(), cifre);
            if (std::all_of(numero.begin(), numero.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
                }))
                return true;
        }
        return false;
    };
    // Every look happens through the folder opened once, on the entry itself:
    // a link is never followed.
    const int fd =
        ::open(QFile::encodeName(cartella).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* elenco = ::fdopendir(fd);
    if (!elenco) {
        ::close(fd);
        return 0;
    }
    const qint64 adesso = QDateTime::currentMSecsSinceEpoch();
    int rimossi = 0;
    while (const dirent* voce = ::readdir(elenco)) {
        const QByteArray nome(voce->d_name);
        if (!nostro(nome))
            continue;
        struct stat st {};
        if (::fstatat(fd, voce->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const qint64 modificato = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (adesso - modificato < etaTemporaneoAbbandonatoMs)
            continue;
        if (::unlinkat(fd, voce->d_name, 0) == 0)
            ++rimossi;
    }
    ::closedir(elenco);
    return rimossi;
}

void ScaricatoreHttp::scarica(const QUrl& indirizzo, const QString& destinazione, Ciclo ciclo) {
    auto t = std::make_shared<Trasferimento>();
    t->destinazione = destinazione;
    t->generazione = ++avviati_[destinazione];
    quint64& cicloCorrente = cicli_[destinazione];
    if (ciclo == Ciclo::Nuovo || cicloCorrente == 0)
        ++cicloCorrente;
    t->ciclo = cicloCorrente;
    t->limiti = limiti_(QFileInfo(destinazione).fileName());

    QNetworkRequest richiesta(indirizzo);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
    // The configured server may move a file within itself, never send the
    // program to another host or port.
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::SameOriginRedirectPolicy);
    // The body is decoded here, a piece at a time, so that the size cap
    // counts decoded bytes as they come: Qt would decode each piece whole
    // into memory (1 GiB from 1 MB) and fail a compression bomb as a network
    // error, past its own threshold leaving the transfer hanging until idle.
    // Asking for the encodings ourselves keeps Qt from decoding.
    richiesta.setRawHeader("Accept-Encoding", "gzip, deflate");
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
        if (annunciata && lunghezza > t->limiti.dimensioneMassima) {
            interrompi(EsitoScaricamento::TroppoGrande, limite);
            return;
        }
        const QByteArray codifica = risposta->rawHeader("Content-Encoding").trimmed().toLower();
        if (codifica == "gzip" || codifica == "x-gzip" || codifica == "deflate") {
            if (!t->decodifica)
                t->decodifica = std::make_unique<Decodifica>();
        } else if (!codifica.isEmpty() && codifica != "identity") {
            interrompi(EsitoScaricamento::ErroreRete,
                       QStringLiteral("codifica del contenuto non richiesta (%1)")
                           .arg(QString::fromLatin1(codifica)));
        }
    });
    // The body goes straight to the new file, a piece at a time.
    const auto leggi = [=] {
        if (t->interrotto != EsitoScaricamento::Riuscito)
            return;
        const QByteArray parte = risposta->readAll();
        if (parte.isEmpty())
            return;
        inattivita->start();
        const auto blocco = [&](const char* dati, qint64 n) {
            t->ricevuti += n;
            if (t->ricevuti > t->limiti.dimensioneMassima)
                interrompi(EsitoScaricamento::TroppoGrande, limite);
            else if (!t->file->scrivi(dati, n))
                interrompi(EsitoScaricamento::ErroreScrittura, t->file->errore());
            return t->interrotto == EsitoScaricamento::Riuscito;
        };
        if (!t->decodifica)
            blocco(parte.constData(), parte.size());
        else if (!t->decodifica->decodifica(parte, blocco))
            interrompi(EsitoScaricamento::ErroreRete,
                       QStringLiteral("contenuto compresso non valido"));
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
            if (t->interrotto == EsitoScaricamento::Riuscito && t->decodifica &&
                !t->decodifica->completa()) {
                t->interrotto = EsitoScaricamento::ErroreRete;
                t->dettaglio = QStringLiteral("contenuto compresso incompleto");
            }
            if (t->interrotto != EsitoScaricamento::Riuscito)
                esito = {t->interrotto, 0, t->dettaglio};
            else if (!t->file->sostituisci())
                esito = {EsitoScaricamento::ErroreScrittura, 0, t->file->errore()};
        }
        Consegna& consegna = consegne_[destinazione];
        if (esito.riuscito()) {
            consegna.generazione = qMax(consegna.generazione, t->generazione);
            consegna.ciclo = qMax(consegna.ciclo, t->ciclo);
        } else {
            t->file->scarta();
            qCWarning(logScaricamento, "cvn-monitor: scaricamento di %s non riuscito: %s",
                      qUtf8Printable(indirizzo.toString()), qUtf8Printable(esito.descrizione()));
            // Nothing arrived: an empty file tells the readers so, unless a
            // transfer started after this one, or one of its own cycle, has
            // already delivered the file.
            if (consegna.generazione < t->generazione && consegna.ciclo < t->ciclo) {
                FileNuovo vuoto(destinazione);
                vuoto.sostituisci();
            }
        }
        emit terminato(destinazione, esito.riuscito(), esito);
    });
}
