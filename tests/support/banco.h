#pragma once

#include "app/avvio.h"
#include "app/frmmain.h"
#include "echolinkfinto.h"
#include "tracciato_prova.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

// Records the fetches the window starts; a test may give it a body to write
// into the destination, as a server that answers at once would.
class ScaricatoreFinto : public Scaricatore {
    Q_OBJECT
public:
    struct Richiesta {
        QUrl indirizzo;
        QString destinazione;
        Ciclo ciclo = Ciclo::Nuovo;
    };
    QList<Richiesta> richieste;
    // File name -> body written at once; absent names are left untouched.
    QHash<QString, QByteArray> risposte;

    void scarica(const QUrl& indirizzo, const QString& destinazione,
                 Ciclo ciclo = Ciclo::Nuovo) override {
        richieste.append({indirizzo, destinazione, ciclo});
        const QString nome = indirizzo.fileName();
        if (!risposte.contains(nome))
            return;
        QFile f(destinazione);
        if (f.open(QIODevice::WriteOnly))
            f.write(risposte.value(nome));
    }
};

// A window in a temporary program folder, with EchoLink, the downloader, the
// clock and the end of the program all played by the test.
struct Banco {
    QTemporaryDir cartella;
    QPointer<EchoLinkFinto> echo;
    ScaricatoreFinto* scaricatore = nullptr;
    QTime ora{14, 35, 7};
    QList<int> terminazioni;
    QStringList erroriFatali;
    int beep = 0;
    int processiTerminati = 0;
    bool echoLinkAssente = false;
    // Prepared before the window is loaded.
    std::function<void(EchoLinkFinto&)> preparaEcho;

    Ambiente ambiente() {
        Ambiente a;
        a.cartellaProgramma = cartella.path();
        a.fileProvince = file(QStringLiteral("pvmap.dat"));
        a.creaEchoLink = [this]() -> std::unique_ptr<EchoLink> {
            if (echoLinkAssente)
                throw AutomationError(429, QStringLiteral("nessun EchoLink"));
            auto e = std::make_unique<EchoLinkFinto>();
            if (preparaEcho)
                preparaEcho(*e);
            echo = e.get();
            return e;
        };
        a.creaScaricatore = [this] {
            auto s = std::make_unique<ScaricatoreFinto>();
            scaricatore = s.get();
            return s;
        };
        a.oraCorrente = [this] { return ora; };
        a.terminaProgramma = [this](int codice) { terminazioni.append(codice); };
        a.erroreFatale = [this](const QString& testo) { erroriFatali.append(testo); };
        a.segnaleAcustico = [this] { ++beep; };
        a.terminaProcessiEchoLink = [this] { ++processiTerminati; };
        return a;
    }

    // The users table's model checked against the rules every model keeps, at
    // each change a test makes (a benchmark turns it off: it walks every row).
    bool controllaModello = true;

    std::unique_ptr<FrmMain> carica() {
        auto finestra = caricaFinestra(ambiente());
        if (finestra && controllaModello) {
            QAbstractItemModel* modello = finestra->ListViewUC->model();
            new QAbstractItemModelTester(
                modello, QAbstractItemModelTester::FailureReportingMode::QtTest, modello);
        }
        return finestra;
    }

    QString file(const QString& nome) const { return QDir(cartella.path()).filePath(nome); }
    void scrivi(const QString& nome, const QByteArray& dati) const {
        QFile f(file(nome));
        f.open(QIODevice::WriteOnly);
        f.write(dati);
    }
};

// Records in Windows-1252 (the test texts are Latin-1).
inline QByteArray recordUC(const QString& nominativo, const QString& operatore = {},
                           const QString& frequenza = {}, const QString& tono = {},
                           const QString& shift = {}, const QString& qth = {},
                           const QString& conferenza = QStringLiteral("*PORTEL*")) {
    return RecordProva::archivio({nominativo.toLatin1(), operatore.toLatin1(), frequenza.toLatin1(),
                                  tono.toLatin1(), shift.toLatin1(), qth.toLatin1(),
                                  conferenza.toLatin1()});
}

inline QByteArray recordDB(const QString& nominativo, const QString& operatore = {},
                           const QString& frequenza = {}, const QString& tono = {},
                           const QString& shift = {}, const QString& qth = {}) {
    return RecordProva::nodi({nominativo.toLatin1(), operatore.toLatin1(), frequenza.toLatin1(),
                              tono.toLatin1(), shift.toLatin1(), qth.toLatin1()});
}
