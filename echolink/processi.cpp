/*
 * Finds the current user's processes by name by walking the numbered entries of a proc directory,
 * and kills them with SIGKILL. An entry matches when its trimmed comm, or the last path component
 * of argv[0], equals the name without regard to case. Backslashes count as separators for every
 * process, so a Windows path run through Wine matches too. Entries of other users, and the calling
 * process itself, are skipped.
 */
#include "echolink/processi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

QString nomeFile(QString percorso) {
    // Example: "C:\EchoLink\EchoLink.exe" becomes "EchoLink.exe".
    percorso.replace(u'\\', u'/');
    return percorso.section(u'/', -1);
}

bool stessoNome(const QString& a, const QString& b) {
    // An empty name never matches, so an unreadable comm or cmdline cannot match an empty search.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QList<qint64> processiDellUtente(const QString& nome, const QString& radiceProc) {
    QList<qint64> trovati;
    const uint io = ::getuid();
    const qint64 questo = ::getpid();
    const QDir proc(radiceProc);
    const auto voci = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& voce : voci) {
        bool numero = false;
        const qint64 pid = voce.toLongLong(&numero);
        // Non-numeric entries such as self are not processes.
        if (!numero || pid == questo)
            continue;
        const QString cartella = proc.filePath(voce);
        // The directory of a process belongs to the user it runs as.
        if (QFileInfo(cartella).ownerId() != io)
            continue;
        QFile comm(cartella + QStringLiteral("/comm"));
        QString nomeProcesso;
        if (comm.open(QIODevice::ReadOnly))
            nomeProcesso = QString::fromLocal8Bit(comm.readAll()).trimmed();
        QFile cmdline(cartella + QStringLiteral("/cmdline"));
        QString programma;
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray argomenti = cmdline.readAll();
            // cmdline separates arguments with NUL bytes. Without a NUL, indexOf gives -1 and left
            // keeps the whole buffer.
            programma = nomeFile(QString::fromLocal8Bit(argomenti.left(argomenti.indexOf('\0'))));
        }
        if (stessoNome(nomeProcesso, nome) || stessoNome(programma, nome))
            trovati.append(pid);
    }
    return trovati;
}

int terminaProcessiDellUtente(const QString& nome) {
    int terminati = 0;
    for (const qint64 pid : processiDellUtente(nome)) {
        // Only successful signals are counted; a process that has already ended or cannot be
        // signalled is passed over.
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0)
            ++terminati;
    }
    return terminati;
}
