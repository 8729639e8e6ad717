// The watch list's desktop notifications, against a stand-in notification
// service on a private session bus.

#include "register/notifiche.h"
#include "register/registro.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// org.freedesktop.Notifications as a desktop offers it, recording each call.
class ServizioFinto : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify call as received, keeping only the arguments the tests compare; the replace id
    // and the actions list are dropped.
    struct Chiamata {
        QString applicazione, icona, titolo, testo;
        QVariantMap suggerimenti;
        int scadenza = 0;
    };
    // Notify appends here in arrival order, so index 0 is the first notification sent; the object
    // lives for the whole test case, so each test clears it before acting.
    QList<Chiamata> chiamate;

public slots:
    // Exported as a D-Bus method whose signature follows the notification specification. The
    // unnamed parameters are the replace id and the actions. It returns the list size after
    // appending, so ids run 1, 2, 3 and are never zero.
    uint Notify(const QString& applicazione, uint, const QString& icona, const QString& titolo,
                const QString& testo, const QStringList&, const QVariantMap& suggerimenti,
                int scadenza) {
        chiamate.append({applicazione, icona, titolo, testo, suggerimenti, scadenza});
        return uint(chiamate.size());
    }
    // Advertises only body text, which is all the tests read back.
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

} // namespace

class TestNotifiche : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void testi_data();
    void testi();
    void unaPerSessioneEPerTrasmissione();
    void senzaServizio();

private:
    // The private dbus-daemon stays up from initTestCase to cleanupTestCase, so every test talks
    // to the same bus.
    QProcess bus_;
    // The address the daemon printed. It is passed to each Notifiche so that no notification
    // reaches the desktop's own session bus.
    QString indirizzo_;
    ServizioFinto servizio_;
};

void TestNotifiche::initTestCase() {
    // --nofork keeps the daemon a child of this QProcess so it can be terminated later, and
    // --print-address=1 writes its address on standard output.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    if (!bus_.waitForStarted(5000))
        QSKIP("dbus-daemon is not installed");
    // The address line appears some time after the process starts, so it is polled for rather than
    // read at once.
    QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 10000);
    indirizzo_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QVERIFY(!indirizzo_.isEmpty());
    // The service side gets a named connection of its own, so cleanupTestCase can drop it by name.
    QDBusConnection c = QDBusConnection::connectToBus(indirizzo_, QStringLiteral("servizio"));
    QVERIFY(c.isConnected());
    // ExportAllSlots makes Notify and GetCapabilities callable on the standard notifications
    // object path.
    QVERIFY(c.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &servizio_,
                             QDBusConnection::ExportAllSlots));
    QVERIFY(c.registerService(QStringLiteral("org.freedesktop.Notifications")));
}

void TestNotifiche::cleanupTestCase() {
    // Both named connections are dropped before the daemon is stopped, so neither outlives its
    // bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("servizio"));
    QDBusConnection::disconnectFromBus(QStringLiteral("cvn-notifiche"));
    if (bus_.state() != QProcess::NotRunning) {
        // A polite terminate is tried first. Kill is used only if the daemon has not exited within
        // 3 s, and a second wait reaps the process.
        bus_.terminate();
        if (!bus_.waitForFinished(3000))
            bus_.kill();
        bus_.waitForFinished(3000);
    }
}

void TestNotifiche::testi_data() {
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("atteso");
    // The text builders are checked directly, with no bus involved.
    QTest::newRow("present") << Notifiche::testoPresente(QStringLiteral("QQ1ABC"))
                             << QStringLiteral("QQ1ABC \u00e8 connessa alla rete.");
    QTest::newRow("talking through a conference")
        << Notifiche::testoInTrasmissione(QStringLiteral("QQ5XYZ-L"), QStringLiteral("*PORTEL*"))
        << QStringLiteral("QQ5XYZ-L sta trasmettendo su *PORTEL*.");
    // A null conference drops the whole "su ..." clause and the sentence ends after the verb.
    QTest::newRow("talking, conference unknown")
        << Notifiche::testoInTrasmissione(QStringLiteral("QQ1ABC"), QString())
        << QStringLiteral("QQ1ABC sta trasmettendo.");
    QTest::newRow("title") << Notifiche::titolo() << QStringLiteral("Stazione osservata");
}

void TestNotifiche::testi() {
    QFETCH(QString, testo);
    QFETCH(QString, atteso);
    QCOMPARE(testo, atteso);
}

void TestNotifiche::unaPerSessioneEPerTrasmissione() {
    // The service object is shared across tests, so calls left over from earlier tests are cleared
    // first.
    servizio_.chiamate.clear();
    QTemporaryDir dir;
    Registro registro(dir.filePath(Registro::nomeFile()));
    // Registro signals feed this Notifiche through the two connects below; it sends only on the
    // private bus.
    Notifiche notifiche(indirizzo_);
    connect(&registro, &Registro::osservatoPresente, &notifiche, &Notifiche::presente);
    connect(&registro, &Registro::osservatoInTrasmissione, &notifiche, &Notifiche::inTrasmissione);
    registro.apri(QDateTime::currentMSecsSinceEpoch());
    registro.aggiungiOsservato(QStringLiteral("QQ1ABC"));
    registro.aggiungiOsservato(QStringLiteral("QQ5XYZ-L"));

    // A session opens once; the next archives that still hold it say nothing.
    registro.archivioLetto(60000, QStringList{"QQ1ABC", "QQ2DEF"});
    registro.archivioLetto(120000, QStringList{"QQ1ABC", "QQ2DEF"});
    // QQ2DEF leaves here, but it is not watched, so its closed session notifies nothing.
    registro.archivioLetto(180000, QStringList{"QQ1ABC"});
    // One transmission, its talker named three times; then an unwatched one.
    registro.talker(200000, QStringLiteral("QQ5XYZ-L"), QStringLiteral("*PORTEL*"), {}, {}, {});
    registro.talker(201000, QStringLiteral("QQ5XYZ-L"), QStringLiteral("*PORTEL*"), {}, {}, {});
    registro.talker(202000, QStringLiteral("QQ5XYZ-L"), QStringLiteral("*PORTEL*"), {}, {}, {});
    // QQ2DEF talking ends QQ5XYZ-L's transmission; because QQ2DEF is not watched, no notification
    // follows.
    registro.talker(203000, QStringLiteral("QQ2DEF"), QStringLiteral("*PORTEL*"), {}, {}, {});
    // Gone, then back: a new session.
    registro.archivioLetto(240000, QStringList{"QQ2DEF"});
    // QQ1ABC was missing from the archive at 240000, so here a new session opens and a third
    // notification follows.
    registro.archivioLetto(300000, QStringList{"QQ1ABC"});
    // This only flushes the register's writes; delivery over D-Bus may still be under way, hence
    // the polling below.
    QVERIFY(registro.attendiScritture());

    // The test polls until three notifications arrive, then waits another 200 ms and checks again
    // to prove no fourth one was in flight.
    QTRY_COMPARE(servizio_.chiamate.size(), 3);
    QTest::qWait(200);
    QCOMPARE(servizio_.chiamate.size(), 3);
    QCOMPARE(servizio_.chiamate.at(0).testo, QStringLiteral("QQ1ABC \u00e8 connessa alla rete."));
    QCOMPARE(servizio_.chiamate.at(1).testo,
             QStringLiteral("QQ5XYZ-L sta trasmettendo su *PORTEL*."));
    QCOMPARE(servizio_.chiamate.at(2).testo, QStringLiteral("QQ1ABC \u00e8 connessa alla rete."));
    const auto& c = servizio_.chiamate.at(0);
    QCOMPARE(c.titolo, QStringLiteral("Stazione osservata"));
    QCOMPARE(c.icona, QStringLiteral("example.cvn.monitor"));
    QCOMPARE(c.suggerimenti.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("example.cvn.monitor"));
    // An expire timeout of -1 leaves the display time to the notification server, per the
    // notification specification.
    QCOMPARE(c.scadenza, -1);
}

void TestNotifiche::senzaServizio() {
    // A bus address nobody listens on: nothing shown, nothing waits.
    QTemporaryDir dir;
    // A socket path inside an empty temporary directory, so the connection fails as soon as it is
    // tried.
    Notifiche notifiche(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("nessuno")));
    QElapsedTimer t;
    t.start();
    notifiche.presente(QStringLiteral("QQ1ABC"));
    // A bound of two seconds: a bus that cannot be reached must not block the caller of presente.
    QVERIFY(t.elapsed() < 2000);
}

QTEST_GUILESS_MAIN(TestNotifiche)
#include "tst_notifiche.moc"
