#include "echolink/processi.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts a harmless program under EchoLink's name and checks that the lookup
// finds it and the end removes it. Nothing else is ever ended: when another
// process of that name runs for this user, the test does not touch it.
class TstProcessi : public QObject {
    Q_OBJECT

private slots:
    void trovaETerminaSoloIlFinto();
    void nomeSenzaRiguardoAlleMaiuscole();
};

static QProcess* avviaFinto(QTemporaryDir& d, const QString& nome, QObject* parent) {
    const QString copia = d.filePath(nome);
    if (!QFile::copy(QStringLiteral("/bin/sleep"), copia))
        return nullptr;
    QFile::setPermissions(copia, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto* p = new QProcess(parent);
    p->start(copia, {QStringLiteral("300")});
    return p->waitForStarted() ? p : nullptr;
}

void TstProcessi::trovaETerminaSoloIlFinto() {
    if (!processiDellUtente(QStringLiteral("echolink.exe")).isEmpty())
        QSKIP("an echolink.exe of this user is already running");
    QTemporaryDir d;
    QProcess* finto = avviaFinto(d, QStringLiteral("echolink.exe"), this);
    QVERIFY(finto);
    QTRY_COMPARE(processiDellUtente(QStringLiteral("echolink.exe")),
                 QList<qint64>{finto->processId()});
    QCOMPARE(terminaProcessiDellUtente(QStringLiteral("echolink.exe")), 1);
    QVERIFY(finto->waitForFinished(3000));
    QCOMPARE(finto->exitStatus(), QProcess::CrashExit);
    QVERIFY(processiDellUtente(QStringLiteral("echolink.exe")).isEmpty());
}

void TstProcessi::nomeSenzaRiguardoAlleMaiuscole() {
    QTemporaryDir d;
    QProcess* finto = avviaFinto(d, QStringLiteral("EchoLink.EXE"), this);
    QVERIFY(finto);
    QTRY_VERIFY(processiDellUtente(QStringLiteral("echolink.exe")).contains(finto->processId()));
    QVERIFY(!processiDellUtente(QStringLiteral("echolink")).contains(finto->processId()));
    finto->kill();
    finto->waitForFinished();
}

QTEST_GUILESS_MAIN(TstProcessi)
#include "tst_processi.moc"
