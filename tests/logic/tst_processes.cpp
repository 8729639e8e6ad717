#include "echolink/processes.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Starts harmless programs under EchoLink's name, or names close to it, and
// checks which ones the lookup finds and that the end removes the one it
// should. Nothing else is ever ended: when another process of that name runs
// for this user, the test does not touch it.
class TstProcesses : public QObject {
    Q_OBJECT

private slots:
    void findsAndEndsOnlyTheDummy();
    void nameWithoutRegardToCase();
    void exactNames_data();
    void exactNames();
    void wineLoaders_data();
    void wineLoaders();
};

namespace {

// A copy of sleep named `file` in `d`, run with `argv0` as its argv[0] (its
// own file path when empty).
QProcess* startDummy(QTemporaryDir& d, const QString& file, const QString& argv0, QObject* parent) {
    const QString copy = d.filePath(file);
    if (!QFile::exists(copy) && !QFile::copy(QStringLiteral("/bin/sleep"), copy))
        return nullptr;
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto* p = new QProcess(parent);
    if (argv0.isEmpty())
        p->start(copy, {QStringLiteral("300")});
    else
        p->start(QStringLiteral("/bin/bash"),
                 {QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" \"$1\" 300"), argv0, copy});
    if (!p->waitForStarted())
        return nullptr;
    // Until bash has made itself the copy, the process is not what the row describes.
    const QByteArray exe = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(p->processId()));
    for (int i = 0; i < 500; ++i) {
        char target[4096];
        const ssize_t n = ::readlink(exe.constData(), target, sizeof target);
        if (n > 0 && QFile::decodeName(QByteArray(target, n)) == copy)
            return p;
        QTest::qWait(10);
    }
    return nullptr;
}

} // namespace

void TstProcesses::findsAndEndsOnlyTheDummy() {
    if (!userProcessesNamed(QStringLiteral("echolink.exe")).isEmpty())
        QSKIP("an echolink.exe of this user is already running");
    QTemporaryDir d;
    QProcess* dummy = startDummy(d, QStringLiteral("echolink.exe"), {}, this);
    QVERIFY(dummy);
    QTRY_COMPARE(userProcessesNamed(QStringLiteral("echolink.exe")),
                 QList<qint64>{dummy->processId()});
    QCOMPARE(endUserProcessesNamed(QStringLiteral("echolink.exe")), 1);
    QVERIFY(dummy->waitForFinished(3000));
    QCOMPARE(dummy->exitStatus(), QProcess::CrashExit);
    QVERIFY(userProcessesNamed(QStringLiteral("echolink.exe")).isEmpty());
}

void TstProcesses::nameWithoutRegardToCase() {
    QTemporaryDir d;
    QProcess* dummy = startDummy(d, QStringLiteral("EchoLink.EXE"), {}, this);
    QVERIFY(dummy);
    QTRY_VERIFY(userProcessesNamed(QStringLiteral("echolink.exe")).contains(dummy->processId()));
    QVERIFY(!userProcessesNamed(QStringLiteral("echolink")).contains(dummy->processId()));
    dummy->kill();
    dummy->waitForFinished();
}

void TstProcesses::exactNames_data() {
    QTest::addColumn<QString>("file");  // the program's file name: the process's own name
    QTest::addColumn<QString>("argv0"); // empty: the program's path
    QTest::addColumn<bool>("found");
    QTest::newRow("named with a leading blank") << " echolink.exe"
                                                << "" << false;
    QTest::newRow("named with a trailing blank") << "echolink.exe "
                                                 << "" << false;
    QTest::newRow("argv[0] with a leading blank") << "sleep"
                                                  << " echolink.exe" << false;
    QTest::newRow("argv[0] with a trailing blank") << "sleep"
                                                   << "echolink.exe " << false;
    QTest::newRow("backslash in a Linux argv[0]") << "sleep"
                                                  << "notes\\echolink.exe" << false;
    QTest::newRow("Windows path in a Linux argv[0]")
        << "sleep"
        << "C:\\Program Files\\EchoLink\\EchoLink.exe" << false;
    QTest::newRow("argv[0] in capitals") << "sleep"
                                         << "ECHOLINK.EXE" << true;
    QTest::newRow("argv[0] a Linux path") << "sleep"
                                          << "/opt/el/echolink.exe" << true;
}

// Only the exact name is EchoLink's; near names are other programs.
void TstProcesses::exactNames() {
    QFETCH(QString, file);
    QFETCH(QString, argv0);
    QFETCH(bool, found);
    QTemporaryDir d;
    QProcess* dummy = startDummy(d, file, argv0, this);
    QVERIFY(dummy);
    QCOMPARE(userProcessesNamed(QStringLiteral("echolink.exe")).contains(dummy->processId()),
             found);
    dummy->kill();
    dummy->waitForFinished();
}

void TstProcesses::wineLoaders_data() {
    QTest::addColumn<QString>("loader"); // the file name of the program the process runs
    QTest::addColumn<QString>("argv0");
    QTest::addColumn<bool>("found");
    const QString echoLink = QStringLiteral("C:\\Program Files\\EchoLink\\EchoLink.exe");
    QTest::newRow("WineHQ's 64-bit preloader") << "wine64-preloader" << echoLink << true;
    QTest::newRow("WineHQ's 32-bit preloader") << "wine-preloader" << echoLink << true;
    QTest::newRow("Debian's wine64") << "wine64" << echoLink << true;
    QTest::newRow("Debian's wine") << "wine" << echoLink << true;
    QTest::newRow("a loader's near name") << "wine64-preloader.sh" << echoLink << false;
    QTest::newRow("another Windows program")
        << "wine64-preloader"
        << "C:\\Program Files\\Notes\\echolink.exe.txt" << false;
    QTest::newRow("a Windows name with a blank") << "wine64-preloader"
                                                 << "C:\\EchoLink\\ echolink.exe" << false;
}

// Under Wine, argv[0] is the Windows program's path: its last component is the name.
void TstProcesses::wineLoaders() {
    QFETCH(QString, loader);
    QFETCH(QString, argv0);
    QFETCH(bool, found);
    QTemporaryDir d;
    QProcess* dummy = startDummy(d, loader, argv0, this);
    QVERIFY(dummy);
    QCOMPARE(userProcessesNamed(QStringLiteral("echolink.exe")).contains(dummy->processId()),
             found);
    dummy->kill();
    dummy->waitForFinished();
}

QTEST_GUILESS_MAIN(TstProcesses)
#include "tst_processes.moc"
