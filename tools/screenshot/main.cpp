// cvn-screenshot OUTFILE.png [--title SUBSTRING] [--rect X,Y,W,H]
//
// Saves the primary screen as PNG. With --title, and xdotool at hand, only
// the first visible window whose title contains SUBSTRING is grabbed;
// otherwise, or when no such window shows up, the whole screen is. With
// --rect only that part of the screen is (a window's place as an
// accessibility tool reports it).

#include <QByteArray>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

namespace {

int usage() {
    std::fputs("usage: cvn-screenshot OUTFILE.png [--title SUBSTRING] [--rect X,Y,W,H]\n", stderr);
    return 2;
}

// Id of the first visible window whose title contains title, 0 if none.
// Polls briefly so that a window that is just being mapped is still found.
WId findWindow(const QString& title) {
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        return 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        QProcess p;
        // xdotool takes a regular expression; the caller gives plain text.
        p.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QRegularExpression::escape(title)});
        if (p.waitForFinished(3000) && p.exitStatus() == QProcess::NormalExit) {
            const QList<QByteArray> ids = p.readAllStandardOutput().split('\n');
            bool ok = false;
            const WId id = ids.value(0).trimmed().toULongLong(&ok);
            if (ok && id != 0)
                return id;
        }
        QThread::msleep(300);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Arguments first: a usage error must not depend on reaching a display.
    QString outFile;
    QString title;
    QRect rect;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--title")) {
            if (++i >= argc)
                return usage();
            title = QString::fromLocal8Bit(argv[i]);
        } else if (arg == QLatin1String("--rect")) {
            if (++i >= argc)
                return usage();
            const QStringList parts = QString::fromLocal8Bit(argv[i]).split(QLatin1Char(','));
            QList<int> v;
            for (const QString& part : parts) {
                bool ok = false;
                v.append(part.toInt(&ok));
                if (!ok)
                    return usage();
            }
            if (v.size() != 4 || v[2] <= 0 || v[3] <= 0)
                return usage();
            rect = QRect(v[0], v[1], v[2], v[3]);
        } else if (arg.startsWith(QLatin1Char('-')) || !outFile.isEmpty()) {
            return usage();
        } else {
            outFile = arg;
        }
    }
    if (outFile.isEmpty())
        return usage();

    QGuiApplication app(argc, argv);

    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fputs("cvn-screenshot: no screen\n", stderr);
        return 1;
    }

    QPixmap shot;
    if (!title.isEmpty()) {
        if (const WId id = findWindow(title))
            shot = screen->grabWindow(id);
    }
    if (shot.isNull() && rect.isValid())
        shot = screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height());
    if (shot.isNull())
        shot = screen->grabWindow(0);
    if (shot.isNull()) {
        std::fputs("cvn-screenshot: the screen cannot be grabbed on this platform\n", stderr);
        return 1;
    }
    if (!shot.save(outFile, "PNG")) {
        std::fprintf(stderr, "cvn-screenshot: cannot write %s\n", qPrintable(outFile));
        return 1;
    }
    return 0;
}
