/*
 * Support for end-to-end tests. It reads the sample files and the probe's JSON state, runs the
 * program under test in private folders, and provides two web servers: a copy served by python's
 * http.server, or a scripted faulty TCP server. Both servers share one loopback port held in
 * portaFissata. porta() picks a free port if none is set yet, and each server's avvia adopts the
 * port it actually bound. Programma talks to the program through the probe folder: commands go
 * atomically into "comandi", and state is read back from "stato.json". Impianto starts the server,
 * then the simulator connected to *PORTEL*, then the program.
 */
#include "e2e.h"

#include "servertest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace E2e {

namespace {

// 0 until a server or a program of this process has needed one.
quint16 portaFissata = 0;

// An unopenable file gives an empty array, so a missing sample simply yields no records.
QByteArray leggi(const QString& percorso) {
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rebuilds each file's path under `a` by cutting the `da` prefix. For example, with `da` = "/w",
// "/w/perprogesterni/dbcvn.dat" becomes a + "/perprogesterni/dbcvn.dat". The copy stops at the
// first file that cannot be copied; QFile::copy also refuses an existing destination.
bool copiaCartella(const QString& da, const QString& a) {
    QDirIterator it(da, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString origine = it.next();
        const QString destinazione = a + origine.mid(da.size());
        QDir().mkpath(QFileInfo(destinazione).absolutePath());
        if (!QFile::copy(origine, destinazione))
            return false;
    }
    return true;
}

} // namespace

// Binds a throwaway server to port 0 to learn a free port, and releases it when `libera` goes out
// of scope. If listen fails, the port stays 0 and the next call tries again.
quint16 porta() {
    if (portaFissata == 0) {
        QTcpServer libera;
        if (libera.listen(QHostAddress::LocalHost, 0))
            portaFissata = libera.serverPort();
    }
    return portaFissata;
}

QString cartellaWww() {
    return QStringLiteral(CVN_WWW);
}

QString scenario(const QString& nome) {
    return QStringLiteral(CVN_SCENARI "/") + nome;
}

QByteArray archivioCampione() {
    return leggi(cartellaWww() + QStringLiteral("/perprogesterni/archiviouc.dat"));
}

QByteArray nodiCampione() {
    return leggi(cartellaWww() + QStringLiteral("/perprogesterni/dbcvn.dat"));
}

// Records are a fixed 102 bytes. A 306-byte archive is read at offsets 0, 102 and 204, giving 3
// call signs of up to 8 Latin-1 bytes, trimmed. A trailing partial record still yields an entry.
QStringList nominativiCampione() {
    const QByteArray a = archivioCampione();
    QStringList n;
    for (qsizetype p = 0; p < a.size(); p += 102)
        n.append(QString::fromLatin1(a.mid(p, 8)).trimmed());
    return n;
}

int righeCampione() {
    return int(nominativiCampione().size());
}

// Call signs ending in -L or -R count as links and the rest as users. Each of the three conference
// names counts once if it appears in bytes 92–101 of any record. For example, 10 records, 2 ending
// in -L and one holding *PORTEL*, give "1 Conferenze", "2 Link Radio" and "8 User".
Contatori contatoriCampione() {
    const QByteArray a = archivioCampione();
    int link = 0;
    for (const QString& n : nominativiCampione())
        link += n.endsWith(QStringLiteral("-L")) || n.endsWith(QStringLiteral("-R")) ? 1 : 0;
    int conferenze = 0;
    for (const char* nome : {"*VESTORA*", "*PORTEL*", "*MONTARGO*"}) {
        bool presente = false;
        for (qsizetype p = 0; p < a.size(); p += 102)
            presente = presente || a.mid(p + 92, 10).contains(nome);
        conferenze += presente ? 1 : 0;
    }
    const int user = int(nominativiCampione().size()) - link;
    return {QStringLiteral("%1 Conferenze").arg(conferenze),
            QStringLiteral("%1 Link Radio").arg(link), QStringLiteral("%1 User").arg(user)};
}

// Restricted to the owner right after QTemporaryDir has created the folder.
CartellaPrivata::CartellaPrivata() {
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Each dotted step that parses as an integer indexes an array; any other step looks up an object
// key. For "ImageIcon.1.hidden" this means key ImageIcon, element 1, then key hidden. A missing
// step yields an undefined value, and every later step stays undefined.
QJsonValue campo(const QJsonValue& radice, const QString& percorso) {
    QJsonValue v = radice;
    for (const QString& passo : percorso.split(u'.')) {
        bool indice = false;
        const int i = passo.toInt(&indice);
        v = indice ? v.toArray().at(i) : v.toObject().value(passo);
    }
    return v;
}

QJsonObject etichetta(const QJsonObject& stato, int indice) {
    return stato.value(QStringLiteral("LabelInfo")).toArray().at(indice).toObject();
}

QString caption(const QJsonObject& stato, int indice) {
    return etichetta(stato, indice).value(QStringLiteral("caption")).toString();
}

bool nascosta(const QJsonObject& stato, int indice) {
    return etichetta(stato, indice).value(QStringLiteral("hidden")).toBool();
}

QJsonArray righe(const QJsonObject& stato) {
    return stato.value(QStringLiteral("righe")).toArray();
}

int numeroRighe(const QJsonObject& stato) {
    return int(righe(stato).size());
}

// Compares each row's "text" exactly; the first match wins.
int rigaDi(const QJsonObject& stato, const QString& nominativo) {
    const QJsonArray r = righe(stato);
    for (qsizetype i = 0; i < r.size(); ++i)
        if (r.at(i).toObject().value(QStringLiteral("text")).toString() == nominativo)
            return int(i) + 1;
    return 0;
}

// An empty state gives false, because a missing "hidden" reads as false.
bool cicloFinito(const QJsonObject& stato) {
    const QJsonObject timer = stato.value(QStringLiteral("timer")).toObject();
    return !timer.value(QStringLiteral("TimerRilev")).toBool() &&
           stato.value(QStringLiteral("ProgBarXP1"))
               .toObject()
               .value(QStringLiteral("hidden"))
               .toBool();
}

// ---- Programma ----

Programma::Programma() = default;

Programma::~Programma() {
    // No time for a polite end: the test is over.
    processo_.kill();
}

// The executable and pvmap.dat are copied into the private folder. The copy fails if they are
// already there, so each Programma can start only once.
bool Programma::avvia(bool conFinestra) {
    const QString eseguibile = file(QStringLiteral("cvn-monitor-e2e"));
    if (!QFile::copy(QStringLiteral(CVN_E2E_PROGRAMMA), eseguibile) ||
        !QFile::copy(QStringLiteral(CVN_PVMAP), file(QStringLiteral("pvmap.dat"))))
        return false;
    QFile::setPermissions(eseguibile, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ambiente.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    ambiente.insert(QStringLiteral("CVN_SONDA"), sondaUsata_);
    // Calling porta() here fixes a port when no server has started yet.
    ambiente.insert(QStringLiteral("CVN_E2E_PORTA"), QString::number(porta()));
    processo_.process().setProcessEnvironment(ambiente);
    processo_.process().setWorkingDirectory(cartella());
    if (!processo_.start(eseguibile, {}))
        return false;
    if (!conFinestra)
        return true;
    // Waits up to 20 s for the first non-empty state, meaning the probe has written stato.json.
    return attendi([](const QJsonObject& s) { return !s.isEmpty(); }, 20000);
}

// Keeps the last object that parsed. A missing or half-written stato.json therefore returns the
// previous state, not an empty one.
QJsonObject Programma::stato() {
    const QByteArray testo = leggi(sonda_.filePath(QStringLiteral("stato.json")));
    const QJsonDocument doc = QJsonDocument::fromJson(testo);
    if (doc.isObject())
        stato_ = doc.object();
    return stato_;
}

// Empty lines are dropped, so "a\n\nb" sends 2 commands and adds 2 to inviati_. QSaveFile writes
// to a temporary file and renames it on commit, so the probe never reads a partial command file.
void Programma::invia(const QString& comandi) {
    const QStringList righe = comandi.split(u'\n', Qt::SkipEmptyParts);
    // The probe takes the file whole: the next one waits until it is gone.
    processo_.waitUntil([&] { return !QFile::exists(sonda_.filePath(QStringLiteral("comandi"))); },
                        10000);
    QSaveFile file(sonda_.filePath(QStringLiteral("comandi")));
    file.open(QIODevice::WriteOnly);
    file.write((righe.join(u'\n') + u'\n').toUtf8());
    file.commit();
    inviati_ += int(righe.size());
}

// inviati_ is cumulative, so the wait covers every command sent so far. It succeeds once the
// probe's "comandi" count reaches that total and "errore" is empty.
bool Programma::esegui(const QString& comandi, int ms) {
    invia(comandi);
    const int atteso = inviati_;
    return attendi(
        [atteso](const QJsonObject& s) {
            return s.value(QStringLiteral("comandi")).toInt() >= atteso &&
                   s.value(QStringLiteral("errore")).toString().isEmpty();
        },
        ms);
}

bool Programma::attendi(const std::function<bool(const QJsonObject&)>& condizione, int ms) {
    // The state is re-read on each poll of the wait.
    return processo_.waitUntil([&] { return condizione(stato()); }, ms);
}

int Programma::attendiUscita(int ms) {
    return processo_.waitForExit(ms);
}

// A status line such as "VmRSS:   12345 kB" becomes "12345 kB" after its 6-character prefix is
// cut. The first blank-separated token then gives 12345.
qint64 Programma::memoriaKiB(bool picco) const {
    const QByteArray status = leggi(QStringLiteral("/proc/%1/status").arg(pid()));
    for (const QByteArray& riga : status.split('\n'))
        if (riga.startsWith(picco ? "VmHWM:" : "VmRSS:"))
            return riga.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString Programma::errori() {
    return processo_.log();
}

QString Programma::descrizione() {
    QString s = QString::fromUtf8(QJsonDocument(stato()).toJson(QJsonDocument::Indented));
    // Limits the state to 6000 characters so failure messages stay readable.
    if (s.size() > 6000)
        s = s.left(6000) + QStringLiteral("...");
    return QStringLiteral("\n--- state ---\n%1\n--- program's stderr ---\n%2").arg(s, errori());
}

// ---- ServerWeb ----

ServerWeb::ServerWeb()
    : copiata_(copiaCartella(cartellaWww(), www_.path())) {}

ServerWeb::~ServerWeb() = default;

// Merged channels put both the banner and the per-request log into one log. The -u flag makes the
// banner appear without buffering delay. Passing a port of 0 lets python choose one.
bool ServerWeb::avvia() {
    if (!copiata_)
        return false;
    processo_.process().setProcessChannelMode(QProcess::MergedChannels);
    if (!processo_.start(QStringLiteral("python3"),
                         {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                          QString::number(portaFissata), QStringLiteral("--bind"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), www_.path()}))
        return false;
    if (processo_.waitForLog(QStringLiteral("Serving HTTP"), 15000)) {
        // With port 0 the server took a free one and says which.
        const auto trovata =
            QRegularExpression(QStringLiteral("Serving HTTP on \\S+ port (\\d+)")).match(log());
        const quint16 presa = trovata.captured(1).toUShort();
        if (presa != 0 && (portaFissata == 0 || presa == portaFissata)) {
            portaFissata = presa;
            return true;
        }
    }
    qWarning("python3 -m http.server on port %d did not start:\n%s", int(portaFissata),
             qPrintable(log()));
    return false;
}

QString ServerWeb::log() {
    return processo_.log();
}

// The trailing space after the name matches only the exact path. For example, "dbcvn.dat" does not
// count requests for "dbcvn.dat.bak".
int ServerWeb::richieste(const QString& nomeFile) {
    return int(log().count(QStringLiteral("\"GET /perprogesterni/%1 ").arg(nomeFile)));
}

// ---- ServerGuasti ----

ServerGuasti::ServerGuasti() {
    // The two sample files are answered normally by default. Any other name falls back to 404 in
    // rispondi.
    imposta(QStringLiteral("archiviouc.dat"), {Modo::Normale, archivioCampione()});
    imposta(QStringLiteral("dbcvn.dat"), {Modo::Normale, nodiCampione()});
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // Each socket answers on readyRead and deletes itself after disconnecting.
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { rispondi(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

bool ServerGuasti::avvia() {
    // A fixed port of 0 means any free port; the bound port then becomes the shared one.
    if (server_.listen(QHostAddress::LocalHost, portaFissata)) {
        portaFissata = server_.serverPort();
        return true;
    }
    qWarning("cannot listen on 127.0.0.1:%d: %s", int(portaFissata),
             qPrintable(server_.errorString()));
    return false;
}

void ServerGuasti::chiudi() {
    server_.close();
    // Accepted sockets are the server's children, so this finds those still alive; abort drops
    // them without flushing.
    for (QTcpSocket* s : server_.findChildren<QTcpSocket*>())
        s->abort();
}

QByteArray ServerGuasti::casuale(qsizetype n) {
    // The same bytes on every run, so that a failure can be replayed.
    QRandomGenerator generatore(20231213);
    QByteArray dati(n, Qt::Uninitialized);
    generatore.fillRange(reinterpret_cast<quint32*>(dati.data()), n / 4);
    return dati;
}

// Request bytes accumulate in a socket property until the header ends with "\r\n\r\n". "risposto"
// ensures each connection is answered once, even if more data arrives later.
void ServerGuasti::rispondi(QTcpSocket* s) {
    QByteArray richiesta = s->property("richiesta").toByteArray() + s->readAll();
    s->setProperty("richiesta", richiesta);
    if (!richiesta.contains("\r\n\r\n") || s->property("risposto").toBool())
        return;
    s->setProperty("risposto", true);
    // "GET /perprogesterni/dbcvn.dat HTTP/1.1" gives the path from its second token and
    // "dbcvn.dat" from its last segment. Requests are counted even when the answer is a 404.
    const QString percorso = QString::fromLatin1(richiesta.split(' ').value(1));
    const QString nome = percorso.section(u'/', -1);
    conteggio_[nome] += 1;
    const Risposta r = risposte_.value(nome, Risposta{Modo::Stato404, {}});

    auto scrivi = [this, s](const QByteArray& dati) {
        inviati_ += dati.size();
        s->write(dati);
    };
    auto intestazione = [](int stato, qsizetype lunghezza) {
        return "HTTP/1.1 " + QByteArray::number(stato) +
               (stato == 200   ? " OK"
                : stato == 404 ? " Not Found"
                               : " Internal Server Error") +
               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               QByteArray::number(lunghezza) + "\r\nConnection: close\r\n\r\n";
    };
    const QByteArray& corpo = r.corpo;
    // Rounds down: a 101-byte body sends 50 bytes.
    const QByteArray meta = corpo.left(corpo.size() / 2);
    switch (r.modo) {
    case Modo::Normale:
        scrivi(intestazione(200, corpo.size()) + corpo);
        break;
    case Modo::Stato404:
        scrivi(intestazione(404, 9) + "not found");
        break;
    case Modo::Stato500:
        scrivi(intestazione(500, 5) + "error");
        break;
    case Modo::Vuoto:
        scrivi(intestazione(200, 0));
        break;
    case Modo::Troncato:
        scrivi(intestazione(200, corpo.size()) + meta);
        break;
    case Modo::Chunked:
        scrivi("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
               QByteArray::number(meta.size(), 16) + "\r\n" + meta + "\r\n");
        break;
    case Modo::SenzaLunghezza:
        scrivi("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + meta);
        break;
    case Modo::Lento: {
        scrivi(intestazione(200, corpo.size()) + meta);
        const QByteArray resto = corpo.mid(meta.size());
        // The timer is parented to the socket, so it does not fire once the socket is gone.
        QTimer::singleShot(r.pausaMs, s, [s, resto, this] {
            inviati_ += resto.size();
            s->write(resto);
            s->disconnectFromHost();
        });
        // Returns early, because the disconnect happens in the timer after the rest is written.
        return;
    }
    case Modo::Muto:
        // Writes nothing and leaves the connection open; only the client ends it.
        return;
    case Modo::Enorme:
    case Modo::EnormeAnnunciato: {
        constexpr qint64 totale = 500'000'000;
        scrivi(r.modo == Modo::Enorme ? QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                                      : intestazione(200, totale));
        // The body bytes are counted through the callback instead of scrivi. The function returns
        // without disconnecting.
        inviaMentreSvuota(s, totale, 'e', [this](qint64 n) { inviati_ += n; });
        return;
    }
    case Modo::Casuale: {
        // Static, so the 10 MiB are generated once per process and reused by every Casuale answer.
        static const QByteArray dieciMiB = casuale(10 * 1024 * 1024);
        scrivi(intestazione(200, dieciMiB.size()) + dieciMiB);
        break;
    }
    }
    // disconnectFromHost waits for pending writes before closing, so the body sent above is not
    // cut off.
    s->disconnectFromHost();
}

// ---- Impianto ----

bool inPortel(SimProcess& simulatore) {
    // The wait for the echoed connect on stderr confirms that the simulator has taken both
    // commands.
    if (!simulatore.start())
        return false;
    simulatore.send("local QQ0DEM\n"
                    "connect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n");
    return simulatore.waitForStderr(QStringLiteral("connect *PORTEL*"), 5000);
}

bool Impianto::avvia() {
    // The server starts first, so the port is fixed before the program reads porta(). Each step
    // runs only if the previous one succeeded.
    return server.avvia() && inPortel(simulatore) && programma.avvia();
}

// The table counts as loaded once the cycle is over and its row count equals the number of records
// in the sample archive.
bool Impianto::scaricaArchivio() {
    if (!programma.esegui(QStringLiteral("click ImageIcon 1")))
        return false;
    return programma.attendi(
        [](const QJsonObject& s) { return cicloFinito(s) && numeroRighe(s) == righeCampione(); },
        15000);
}

} // namespace E2e
