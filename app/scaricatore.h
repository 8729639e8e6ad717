#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

// Fetches one file of the network's server into the program's folder. It
// returns at once; the file it leaves is its only result: the whole body on
// success, an empty file on any failure.
class Scaricatore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void scarica(const QUrl& indirizzo, const QString& destinazione) = 0;

signals:
    // For tests and tools; the program itself never waits for it.
    void terminato(const QString& destinazione, bool riuscito);
};

class ScaricatoreHttp : public Scaricatore {
    Q_OBJECT
public:
    explicit ScaricatoreHttp(QObject* parent = nullptr, int timeoutMs = 30000);
    void scarica(const QUrl& indirizzo, const QString& destinazione) override;
    int inCorso() const { return inCorso_; }

private:
    QNetworkAccessManager rete_;
    int timeoutMs_;
    int inCorso_ = 0;
};
