#include "echolink/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

QString lastComponent(QString path, bool windowsPath) {
    if (windowsPath)
        path.replace(u'\\', u'/');
    return path.section(u'/', -1);
}

bool sameName(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// The path the process runs, as the kernel tells it.
QString executableOf(const QString& processDir) {
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(processDir + QStringLiteral("/exe")).constData(),
                                 target, sizeof target);
    return n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
}

} // namespace

bool isWineLoader(const QString& executable) {
    // A loader replaced by an upgrade while the program runs reads "... (deleted)".
    QString path = executable;
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    // Loaders are found by their file name: every packaging of Wine keeps
    // these names, while their folders differ from one packaging to another.
    static const QStringList loaders = {QStringLiteral("wine"), QStringLiteral("wine64"),
                                        QStringLiteral("wine-preloader"),
                                        QStringLiteral("wine64-preloader")};
    return loaders.contains(path.section(u'/', -1));
}

QList<qint64> userProcessesNamed(const QString& name, const QString& procRoot) {
    QList<qint64> found;
    const uint me = ::getuid();
    const qint64 self = ::getpid();
    const QDir proc(procRoot);
    const auto entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == self)
            continue;
        const QString dir = proc.filePath(entry);
        // The directory of a process belongs to the user it runs as.
        if (QFileInfo(dir).ownerId() != me)
            continue;
        QString processName;
        QFile comm(dir + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) {
            processName = QString::fromLocal8Bit(comm.readAll());
            // The kernel ends the name with one line feed; blanks are part of it.
            if (processName.endsWith(u'\n'))
                processName.chop(1);
        }
        if (sameName(processName, name)) {
            found.append(pid);
            continue;
        }
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray arguments = cmdline.readAll();
        const QString program = QString::fromLocal8Bit(arguments.left(arguments.indexOf('\0')));
        const bool underWine = isWineLoader(executableOf(dir));
        if (sameName(lastComponent(program, underWine), name))
            found.append(pid);
    }
    return found;
}

int endUserProcessesNamed(const QString& name) {
    int ended = 0;
    for (const qint64 pid : userProcessesNamed(name)) {
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0)
            ++ended;
    }
    return ended;
}
