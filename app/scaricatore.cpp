#include "app/scaricatore.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <memory>

ScaricatoreHttp::ScaricatoreHttp(QObject* parent, int timeoutMs)
    : Scaricatore(parent)
    , timeoutMs_(timeoutMs) {}

void ScaricatoreHttp::scarica(const QUrl& indirizzo, const QString& destinazione) {
    QNetworkRequest richiesta(indirizzo);
    richiesta.setTransferTimeout(timeoutMs_);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
    QNetworkReply* risposta = rete_.get(richiesta);
    ++inCorso_;

    // The body goes to a temporary file beside the destination, which replaces
    // the destination only when the transfer is complete: readers never see a
    // half-written file, even when two fetches of one file overlap.
    auto file = std::make_shared<QSaveFile>(destinazione);
    file->setDirectWriteFallback(false);
    auto scrivibile = std::make_shared<bool>(file->open(QIODevice::WriteOnly));

    connect(risposta, &QNetworkReply::readyRead, this, [risposta, file, scrivibile] {
        const QByteArray parte = risposta->readAll();
        if (*scrivibile && file->write(parte) != parte.size())
            *scrivibile = false;
    });
    connect(
        risposta, &QNetworkReply::finished, this, [this, risposta, file, scrivibile, destinazione] {
            risposta->deleteLater();
            --inCorso_;
            const int stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            bool riuscito =
                risposta->error() == QNetworkReply::NoError && stato >= 200 && stato < 300;
            if (riuscito && *scrivibile) {
                const QByteArray resto = risposta->readAll();
                riuscito = file->write(resto) == resto.size() && file->commit();
            } else {
                riuscito = false;
                file->cancelWriting();
                file->commit();
            }
            if (!riuscito) {
                // Nothing arrived: an empty file tells the readers so.
                QSaveFile vuoto(destinazione);
                if (vuoto.open(QIODevice::WriteOnly))
                    vuoto.commit();
            }
            emit terminato(destinazione, riuscito);
        });
}
