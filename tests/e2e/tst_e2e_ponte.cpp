/*
 * The tests stand a fake EchoLink bridge on the local socket the program connects to, then check
 * both how the program refuses a bad start and how it survives bad lines once connected.
 * `PonteFinto` accepts connections, runs a per-connection hook to send replies, keeps the last
 * client for later writes and gathers everything the program sends. The fake must be listening
 * before the program starts so it finds the socket. Results are read through the program's JSON
 * state and its error output.
 */
#include "bridgelines.h"
#include "e2e.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

using namespace E2e;

// The test plays the EchoLink bridge itself, on the default socket of the
// program's private runtime folder, and sends what a broken or hostile bridge
// could: junk, unknown messages, wrongly typed fields, overlong lines, silence.
// The program must go on working and show nothing it was not told.
class TstE2ePonte : public QObject {
    Q_OBJECT

private slots:
    // Each row describes one bridge behaviour at start-up and the error reason the program must
    // give.
    void avvioSenzaPonteValido_data();
    void avvioSenzaPonteValido();
    // Each malformed line must leave the state untouched while the well-formed lines after it
    // still work.
    void righeIgnorate();
    // A last line without its newline, followed by a dropped link, must not be acted on.
    void collegamentoPersoAMetaRiga();
};

namespace {

// A station text naming `nominativo` as the talker, padded to a line of
// `lunghezza` bytes (LF not counted) when asked.
QByteArray testoStazione(const QByteArray& nominativo, qsizetype lunghezza = 0) {
    // In these raw literals `\r` stays as a backslash and an `r`, which is JSON's escape for a
    // carriage return inside the text field.
    const QByteArray inizio =
        R"({"type":"event","event":"StationTextReceived","text":"*PORTEL*\rConferenza Portel\r\r->)" +
        nominativo + R"( Ospite\rQQ0DEM Demo\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\r)";
    const QByteArray fine = "\"}";
    QByteArray riempimento;
    // The padding makes the line exactly `lunghezza` bytes before the LF. It assumes `lunghezza`
    // is at least the size of the fixed parts.
    if (lunghezza > 0)
        riempimento.fill(' ', lunghezza - inizio.size() - fine.size());
    // For example, `lunghezza` 65536 gives a 65537-byte result once the LF is added.
    return inizio + riempimento + fine + '\n';
}

// A minimal bridge for tests: it listens on the program's socket path under the given runtime
// folder and records what happens on that socket.
class PonteFinto : public QObject {
public:
    explicit PonteFinto(const QString& runtime)
        : percorso_(runtime + QStringLiteral("/cvn-monitor/echolink.sock")) {
        connect(&server_, &QLocalServer::newConnection, this, [this] {
            // Drains every pending connection. Each new one replaces `cliente` and restarts
            // `collegato`, while bytes from all connections accumulate in the shared `ricevuto`.
            while (QLocalSocket* s = server_.nextPendingConnection()) {
                cliente = s;
                collegato.start();
                connect(s, &QLocalSocket::readyRead, this, [this, s] { ricevuto += s->readAll(); });
                // The hook runs after the read handler is attached, so a reply that the program
                // answers at once is not lost.
                if (alCollegamento)
                    alCollegamento(s);
            }
        });
    }

    // Creates the folder with owner-only permissions and allows only the same user on the socket.
    // Returns whether listening succeeded.
    bool ascolta() {
        const QString cartella = QFileInfo(percorso_).absolutePath();
        QDir().mkpath(cartella);
        QFile::setPermissions(cartella, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        return server_.listen(percorso_);
    }

    // Needs a connection first: `cliente` is null until the program has connected. `flush` pushes
    // the bytes out without waiting for the event loop.
    void invia(const QByteArray& dati) {
        cliente->write(dati);
        cliente->flush();
    }

    QLocalSocket* cliente = nullptr;
    QByteArray ricevuto;
    // Stays invalid when nobody ever connected, which the start-up test turns into −1.
    QElapsedTimer collegato;
    // Called once per accepted connection; when empty, the bridge sends nothing on its own.
    std::function<void(QLocalSocket*)> alCollegamento;

private:
    QString percorso_;
    QLocalServer server_;
};

// The one line the program ever sends: its greeting.
bool soloSaluto(const QByteArray& ricevuto) {
    // Requires exactly one newline, at the very end, and the parsed object must equal the greeting
    // field for field, so any extra line or field fails.
    return ricevuto.endsWith('\n') && ricevuto.count('\n') == 1 &&
           QJsonDocument::fromJson(ricevuto).object() ==
               QJsonObject{
                   {"type", "hello"}, {"protocol", 1}, {"revision", 0}, {"client", "cvn-monitor"}};
}

} // namespace

// `attende` separates the rows where the program waits its full 2 seconds from those it must
// refuse at once.
void TstE2ePonte::avvioSenzaPonteValido_data() {
    QTest::addColumn<QByteArray>("risposta"); // sent on connection
    QTest::addColumn<bool>("chiude");         // then the bridge hangs up
    QTest::addColumn<bool>("ascolta");
    QTest::addColumn<QString>("motivo");
    QTest::addColumn<bool>("attende"); // the program waits its 2 seconds

    // The shared reason for every row where the bridge accepts the link but never sends a valid
    // state.
    const QString silenzio = QStringLiteral("non ha inviato lo stato di EchoLink entro 2 secondi");
    // With nothing listening there is no connection, so no timing is checked for this row.
    QTest::newRow("no bridge") << QByteArray() << false << false
                               << QStringLiteral("nessun bridge risponde su ") << false;
    QTest::newRow("accepts and says nothing") << QByteArray() << false << true << silenzio << true;
    QTest::newRow("greets, then says nothing")
        << BridgeLines::hello << false << true << silenzio << true;
    // 150 lines of junk, including a state line sent before any greeting, still amount to no
    // greeting, so the program waits out the 2 seconds.
    QTest::newRow("only junk, never a greeting")
        << QByteArray("junk\n[1]\n{\"type\":\"state\"}\n").repeated(50) << false << true << silenzio
        << true;
    QTest::newRow("another protocol version")
        << QByteArray("{\"type\":\"hello\",\"protocol\":2}\n") << false << true
        << QStringLiteral("usa la versione 2 del protocollo, questo programma conosce solo la "
                          "versione 1")
        << false;
    QTest::newRow("hangs up at once")
        << QByteArray() << true << true << QStringLiteral("ha chiuso la connessione") << false;
}

void TstE2ePonte::avvioSenzaPonteValido() {
    QFETCH(QByteArray, risposta);
    QFETCH(bool, chiude);
    QFETCH(bool, ascolta);
    QFETCH(QString, motivo);
    QFETCH(bool, attende);

    Programma p;
    PonteFinto ponte(p.runtime());
    // For rows with an empty reply, the write sends nothing and the bridge stays silent.
    ponte.alCollegamento = [&](QLocalSocket* s) {
        s->write(risposta);
        s->flush();
        if (chiude)
            s->disconnectFromServer();
    };
    if (ascolta)
        QVERIFY(ponte.ascolta());
    QVERIFY(p.avvia(false));

    const QString avviso = QStringLiteral(
        "cvn-monitor: Impossibile collegarsi a EchoLink: EchoLink non \u00e8 in esecuzione oppure "
        "non \u00e8 raggiungibile.\nAvvia EchoLink e riprova.\n\n(errore 429: EchoLink non \u00e8 "
        "in esecuzione o non \u00e8 raggiungibile: ");
    // Waits for the common message prefix; the row's own reason follows it and is checked
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(p.errori().contains(avviso), 10000);
    // −1 when no connection was made, as in the "no bridge" row.
    const qint64 dopo = ponte.collegato.isValid() ? ponte.collegato.elapsed() : -1;
    if (dopo >= 0)
        qInfo("refused %lld ms after the connection", dopo);
    QVERIFY2(p.errori().contains(motivo), qPrintable(p.errori()));
    if (ascolta) {
        // The program greeted the bridge, and said nothing else.
        if (!chiude)
            QVERIFY2(soloSaluto(ponte.ricevuto), ponte.ricevuto.constData());
        // 1800 ms allows for timer slack on a 2 s wait, and 1500 ms marks an immediate refusal.
        if (attende)
            QVERIFY2(dopo >= 1800, qPrintable(QString::number(dopo)));
        else
            QVERIFY2(dopo < 1500, qPrintable(QString::number(dopo)));
    }
    // No window: the probe never started, nothing was fetched. The program
    // now waits in its error dialog for a user this test does not play.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(QDir(p.sonda()).filePath(QStringLiteral("stato.json"))));
    // Only these two files may exist in the program's folder, which shows nothing was fetched.
    QCOMPARE(QDir(p.cartella()).entryList(QDir::Files),
             (QStringList{QStringLiteral("cvn-monitor-e2e"), QStringLiteral("pvmap.dat")}));
    QVERIFY(p.inEsecuzione());
}

void TstE2ePonte::righeIgnorate() {
    ServerWeb server;
    QVERIFY(server.avvia());
    Programma p;
    PonteFinto ponte(p.runtime());
    ponte.alCollegamento = [](QLocalSocket* s) {
        // The greeting and a PORTEL state on connection let the program start up connected.
        s->write(BridgeLines::hello + BridgeLines::portelState);
    };
    QVERIFY(ponte.ascolta());
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));
    QVERIFY(ponte.cliente);
    QCOMPARE(campo(p.stato(), "confCollegata").toString(), QStringLiteral("*PORTEL*"));

    // After each case the same known lines: a talker named after the case,
    // then RX on and off. The talker shows that the lines before it were
    // read; RX shows that EchoLink still counts as connected.
    int marcatore = 0;
    // Two digits, zero-padded: 0 gives QQ9A00 and 13 gives QQ9A13.
    auto nominativo = [](int n) {
        return QStringLiteral("QQ9A%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    // Sends a talker, then receive on and off as both a state line and an event line, and waits up
    // to 5 s for each effect. It returns false as soon as one of them does not show.
    auto segno = [&](int n) -> bool {
        const QString chiamata = nominativo(n);
        ponte.invia(testoStazione(chiamata.toLatin1()));
        if (!p.attendi([&](const QJsonObject& s) { return campo(s, "nominativoTX") == chiamata; },
                       5000))
            return false;
        ponte.invia(R"({"type":"state","receiving":true})"
                    "\n"
                    R"({"type":"event","event":"RX","on":true})"
                    "\n");
        if (!p.attendi([](const QJsonObject& s) { return !nascosta(s, 0); }, 5000))
            return false;
        ponte.invia(R"({"type":"state","receiving":false})"
                    "\n"
                    R"({"type":"event","event":"RX","on":false})"
                    "\n");
        return p.attendi([](const QJsonObject& s) { return nascosta(s, 0); }, 5000);
    };
    QVERIFY2(segno(0), qPrintable(p.descrizione()));
    QTest::qWait(300);
    // The reference state is taken after marker 0 and a 300 ms settle. `atteso(n)` is that same
    // state with only the talker's call changed.
    const QByteArray base = QJsonDocument(p.stato()).toJson(QJsonDocument::Compact);
    auto atteso = [&](int n) {
        return QString::fromUtf8(base).replace(nominativo(0), nominativo(n));
    };
    auto attuale = [&] {
        return QString::fromUtf8(QJsonDocument(p.stato()).toJson(QJsonDocument::Compact));
    };

    const QByteArray lungo65537 = testoStazione("QQ9LNG", 65537);
    // Both lines exceed the 65536-byte limit checked below, so their talkers must never appear.
    const QByteArray unMiB = testoStazione("QQ9MIB", 1024 * 1024);
    struct Caso {
        const char* nome;
        QByteArray righe;
    };
    const Caso casi[] = {
        {"not JSON", "hello there\n"},
        {"cut JSON of an RX event", R"({"type":"event","event":"RX","on":tru)"
                                    "\n"},
        {"JSON array", R"([{"type":"event","event":"RX","on":true}])"
                       "\n"},
        {"JSON string", R"("RX")"
                        "\n"},
        {"no type", R"({"event":"RX","on":true})"
                    "\n"},
        {"type not a string", R"({"type":1,"event":"RX","on":true})"
                              "\n"},
        {"unknown type", R"({"type":"ping"})"
                         "\n"},
        {"type in capitals", R"({"type":"EVENT","event":"RX","on":true})"
                             "\n"},
        {"unknown event", R"({"type":"event","event":"Explode"})"
                          "\n"},
        {"Closing in lower case", R"({"type":"event","event":"closing"})"
                                  "\n"},
        {"RX with a string", R"({"type":"event","event":"RX","on":"true"})"
                             "\n"},
        {"RX with a number", R"({"type":"event","event":"RX","on":1})"
                             "\n"},
        {"TX without its field", R"({"type":"event","event":"TX"})"
                                 "\n"},
        {"TX with a string", R"({"type":"event","event":"TX","on":"yes"})"
                             "\n"},
        {"PTT with null", R"({"type":"event","event":"PTT","on":null})"
                          "\n"},
        {"Disconnected without call", R"({"type":"event","event":"Disconnected"})"
                                      "\n"},
        {"Disconnected with a number", R"({"type":"event","event":"Disconnected","call":42})"
                                       "\n"},
        {"Connected with a list", R"({"type":"event","event":"Connected","call":["*PORTEL*"]})"
                                  "\n"},
        {"station text a number", R"({"type":"event","event":"StationTextReceived","text":7})"
                                  "\n"},
        {"station text not UTF-8",
         "{\"type\":\"event\",\"event\":\"StationTextReceived\",\"text\":\"*PORTEL*\\r\\r->QQ9BAD "
         "\xff\xfe\\r*VESTORA* (x)\\r\"}\n"},
        {"state: connectionState a string",
         R"({"type":"state","receiving":true,"connectionState":"0"})"
         "\n"},
        {"state: connectionState not whole", R"({"type":"state","connectionState":0.5})"
                                             "\n"},
        {"state: connections not a list",
         R"({"type":"state","connectionState":0,"connections":"*PORTEL*"})"
         "\n"},
        {"state: beyond 32 bits",
         R"({"type":"state","connectionState":4294967296,"localCallsign":"QQ7AB-L"})"
         "\n"},
        {"second greeting, another version", R"({"type":"hello","protocol":2})"
                                             "\n"},
        {"NUL bytes", QByteArray("\0\0\0\n", 4)},
        {"blank lines", "\n\r\n   \n"},
        {"line of 65537 bytes naming a talker", lungo65537},
        {"line of 1 MiB naming a talker", unMiB},
        {"all of the above in one write", {}},
    };
    QByteArray tutte;
    for (const Caso& c : casi)
        tutte += c.righe;

    // These totals are used only for the log line below.
    qsizetype righeInviate = 0, byteInviati = 0;
    for (const Caso& c : casi) {
        const QByteArray righe = c.righe.isEmpty() ? tutte : c.righe;
        righeInviate += righe.count('\n');
        byteInviati += righe.size();
        // A new marker per case, so each case's talker differs from the one before; for example,
        // case 1 uses QQ9A01.
        ++marcatore;
        const QString prima = attuale();
        ponte.invia(righe);
        // Given time to act, the lines change nothing...
        QTest::qWait(200);
        // The state is taken in full, so any field the bad lines touched makes the case fail.
        QVERIFY2(attuale() == prima, c.nome);
        // ...and the program still reads and acts on the next ones.
        QVERIFY2(segno(marcatore), qPrintable(c.nome + p.descrizione()));
        // Apart from the new talker, the state must match the reference exactly.
        QVERIFY2(attuale() == atteso(marcatore), qPrintable(c.nome + p.descrizione()));
    }
    qInfo("%d cases, %lld lines, %lld bytes ignored", int(std::size(casi)), qint64(righeInviate),
          qint64(byteInviati));

    // A line of exactly 65536 bytes is the longest one read.
    const QByteArray alLimite = testoStazione("QQ9EDG", 65536);
    // 65536 bytes plus the LF.
    QCOMPARE(alLimite.size(), 65537);
    ponte.invia(alLimite);
    E2E_ATTENDI(p, campo(s, "nominativoTX").toString() == QStringLiteral("QQ9EDG"), 5000);

    // The rest of the program is untouched.
    E2E_ESEGUI(p, "click ImageIcon 1");
    E2E_ATTENDI(p, cicloFinito(s) && numeroRighe(s) == righeCampione(), 15000);
    // Across the whole test the program sent the bridge nothing but its greeting.
    QVERIFY2(soloSaluto(ponte.ricevuto), ponte.ricevuto.constData());
    QVERIFY(p.inEsecuzione());
}

void TstE2ePonte::collegamentoPersoAMetaRiga() {
    Programma p;
    PonteFinto ponte(p.runtime());
    ponte.alCollegamento = [](QLocalSocket* s) {
        s->write(BridgeLines::hello + BridgeLines::portelState);
    };
    QVERIFY(ponte.ascolta());
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));
    const QJsonObject prima = p.stato();

    // The last line never ends: it is dropped with the link.
    ponte.invia(R"({"type":"event","event":"Closing"})");
    // The Closing line has no newline, so it is left unfinished when the link drops.
    ponte.cliente->disconnectFromServer();
    QTest::qWait(500);
    // Neither the unfinished Closing nor the lost link changes the state within 500 ms.
    QCOMPARE(p.stato(), prima);
    for (int minuto = 1; minuto <= 4; ++minuto)
        E2E_ESEGUI(p, "tick Timer6");
    // After four `Timer6` ticks the window is still enabled and the supervisor is still running.
    QVERIFY(campo(p.stato(), "enabled").toBool());
    QVERIFY(campo(p.stato(), "timer.Timer6").toBool());
    // The supervisor checks EchoLink on its fifth tick and, with the bridge gone, the program ends
    // with status 0. The tick is sent without the checked-command macro.
    p.invia(QStringLiteral("tick Timer6"));
    QCOMPARE(p.attendiUscita(5000), 0);
}

QTEST_GUILESS_MAIN(TstE2ePonte)
#include "tst_e2e_ponte.moc"
