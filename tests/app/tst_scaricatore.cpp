/*
 * Tests that ScaricatoreHttp, given a URL and a destination path, replaces the destination with
 * the whole downloaded body on success and leaves it empty on the failures tried here: error
 * status, short body, refused connection and a server that stays silent past the timeout. It also
 * checks that a reader never sees a half-written file while two downloads of one file overlap.
 * ServerProva is a loopback server that each test scripts through its risposte table. Each test
 * then starts downloads and polls the terminato spy, whose second argument is the success flag.
 */
#include "app/scaricatore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// A loopback HTTP server whose answers the test scripts: each request path
// maps to a status, a body, and how the body is sent.
class ServerProva : public QObject {
    Q_OBJECT
public:
    // With the defaults, the answer is status 200 with the body sent in one write and the
    // connection then closed.
    struct Risposta {
        int stato = 200;
        QByteArray corpo;
        int pausaMs = 0;       // half the body, a pause, then the rest
        bool troncata = false; // announce more than is sent, then close
        bool silenzio = false; // accept and never answer
    };
    QHash<QString, Risposta> risposte;
    QTcpServer server;
    // Sockets returned by nextPendingConnection are children of the QTcpServer, so they are
    // destroyed along with it.
    QList<QTcpSocket*> aperte;

    ServerProva() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                aperte.append(s);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { rispondi(s); });
            }
        });
    }
    QUrl url(const QString& percorso) const {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(percorso));
    }

private:
    void rispondi(QTcpSocket* s) {
        const QByteArray richiesta = s->readAll();
        if (!richiesta.contains("\r\n\r\n"))
            return;
        // The path is the request line's second word without its leading slash, so "GET /a.dat
        // HTTP/1.1" gives "a.dat". Paths with no scripted answer get a 404.
        const QString percorso = QString::fromLatin1(richiesta.split(' ').value(1)).mid(1);
        const Risposta r = risposte.value(percorso, Risposta{404, "non trovato"});
        if (r.silenzio)
            return;
        // With troncata, a 5000-byte body is announced as 10000 bytes, so the client sees the
        // connection close short of Content-Length.
        const qsizetype annunciata = r.troncata ? r.corpo.size() * 2 : r.corpo.size();
        s->write("HTTP/1.1 " + QByteArray::number(r.stato) + " X\r\nContent-Length: " +
                 QByteArray::number(annunciata) + "\r\nConnection: close\r\n\r\n");
        if (r.pausaMs > 0) {
            s->write(r.corpo.left(r.corpo.size() / 2));
            // The socket is the timer's context, so the callback is dropped if the socket goes
            // first. The second half is written after the pause, and only then is the connection
            // closed.
            QTimer::singleShot(r.pausaMs, s, [s, r] {
                s->write(r.corpo.mid(r.corpo.size() / 2));
                s->disconnectFromHost();
            });
            return;
        }
        s->write(r.corpo);
        s->disconnectFromHost();
    }
};

class TstScaricatore : public QObject {
    Q_OBJECT

private slots:
    void successoSostituisceIlFileIntero();
    void fallimentiLascianoIlFileVuoto_data();
    void fallimentiLascianoIlFileVuoto();
    void nessunFileParziale();
    void timeoutDelTrasferimento();

private:
    static QByteArray leggi(const QString& percorso) {
        QFile f(percorso);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Waits with qWait so the event loop keeps driving both the download and the server. Returns
    // false if fewer than quanti signals arrive within ms.
    static bool attendi(QSignalSpy& spia, int quanti, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (spia.size() < quanti && t.elapsed() < ms)
            QTest::qWait(10);
        return spia.size() >= quanti;
    }
};

void TstScaricatore::successoSostituisceIlFileIntero() {
    QTemporaryDir cartella;
    ServerProva server;
    const QByteArray corpo(102 * 500, 'x');
    server.risposte.insert(QStringLiteral("a.dat"), {200, corpo});
    const QString dest = cartella.filePath(QStringLiteral("a.dat"));
    QFile vecchio(dest);
    vecchio.open(QIODevice::WriteOnly);
    vecchio.write("vecchio contenuto");
    vecchio.close();

    ScaricatoreHttp s;
    QSignalSpy spia(&s, &Scaricatore::terminato);
    s.scarica(server.url(QStringLiteral("a.dat")), dest);
    QVERIFY(attendi(spia, 1));
    // The second argument of terminato is the success flag.
    QCOMPARE(spia.at(0).at(1).toBool(), true);
    QCOMPARE(leggi(dest), corpo);
    QCOMPARE(s.inCorso(), 0);
    // No temporary files left beside it.
    QCOMPARE(QDir(cartella.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.dat")});
}

void TstScaricatore::fallimentiLascianoIlFileVuoto_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("404") << "404";
    QTest::newRow("500") << "500";
    QTest::newRow("corpo troncato") << "troncato";
    QTest::newRow("connessione rifiutata") << "rifiutata";
}

void TstScaricatore::fallimentiLascianoIlFileVuoto() {
    QFETCH(QString, caso);
    QTemporaryDir cartella;
    ServerProva server;
    server.risposte.insert(QStringLiteral("500"), {500, "errore"});
    server.risposte.insert(QStringLiteral("troncato"), {200, QByteArray(5000, 'y'), 0, true});
    const QString dest = cartella.filePath(QStringLiteral("f.dat"));
    QFile vecchio(dest);
    vecchio.open(QIODevice::WriteOnly);
    vecchio.write("archivio di prima");
    vecchio.close();

    QUrl url = server.url(caso);
    // The port was listening a moment ago and is now closed, so on loopback the connection is
    // refused rather than left hanging.
    if (caso == u"rifiutata") {
        QTcpServer chiuso;
        chiuso.listen(QHostAddress::LocalHost);
        url.setPort(chiuso.serverPort());
        chiuso.close();
    }
    ScaricatoreHttp s;
    QSignalSpy spia(&s, &Scaricatore::terminato);
    s.scarica(url, dest);
    QVERIFY(attendi(spia, 1));
    QCOMPARE(spia.at(0).at(1).toBool(), false);
    QVERIFY(QFile::exists(dest));
    // The file still exists after the failure, but the earlier content is not kept.
    QCOMPARE(leggi(dest), QByteArray());
}

void TstScaricatore::nessunFileParziale() {
    // Two fetches of one file overlap; the slow one sends half its body and
    // pauses. Whatever a reader sees meanwhile is a whole body.
    QTemporaryDir cartella;
    ServerProva server;
    const QByteArray lento(200000, 'L');
    const QByteArray veloce(100000, 'V');
    // The slow answer sends 100000 bytes, waits 600 ms, then sends the other 100000.
    server.risposte.insert(QStringLiteral("lento"), {200, lento, 600});
    server.risposte.insert(QStringLiteral("veloce"), {200, veloce});
    const QString dest = cartella.filePath(QStringLiteral("archiviouc.dat"));

    ScaricatoreHttp s;
    QSignalSpy spia(&s, &Scaricatore::terminato);
    s.scarica(server.url(QStringLiteral("lento")), dest);
    s.scarica(server.url(QStringLiteral("veloce")), dest);
    QElapsedTimer t;
    t.start();
    // Every 5 ms the destination must be empty or exactly one whole body, never a mix or a prefix.
    while (spia.size() < 2 && t.elapsed() < 10000) {
        QTest::qWait(5);
        const QByteArray visto = leggi(dest);
        QVERIFY2(visto.isEmpty() || visto == lento || visto == veloce,
                 qPrintable(QStringLiteral("partial file of %1 bytes").arg(visto.size())));
    }
    QCOMPARE(spia.size(), 2);
    // The slow fetch starts first and finishes last, so its body is the one that stays.
    QCOMPARE(leggi(dest), lento);
}

void TstScaricatore::timeoutDelTrasferimento() {
    QTemporaryDir cartella;
    ServerProva server;
    // The server accepts the connection but never answers.
    server.risposte.insert(QStringLiteral("muto"), {200, {}, 0, false, true});
    const QString dest = cartella.filePath(QStringLiteral("m.dat"));
    // With a silent server, only the 300 given here can end the fetch in failure within the 5000
    // ms the spy waits.
    ScaricatoreHttp s(nullptr, 300);
    QSignalSpy spia(&s, &Scaricatore::terminato);
    s.scarica(server.url(QStringLiteral("muto")), dest);
    QVERIFY(attendi(spia, 1, 5000));
    QCOMPARE(spia.at(0).at(1).toBool(), false);
    QCOMPARE(leggi(dest), QByteArray());
}

QTEST_GUILESS_MAIN(TstScaricatore)
#include "tst_scaricatore.moc"
