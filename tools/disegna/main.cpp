// cvn-disegna SVG SIZE OUTFILE.png|OUTFILE.argb
//
// Draws one of the window's SVG pictures into a PNG at build time, so that
// the program itself needs no SVG renderer. SIZE is
//   N        an N x N square (the icon theme's sizes, the window icon)
//   WxH      a box of W x H pixels
//   xK       K times the drawing's own size (the window's pictures: x1, x2)
// An .argb file holds the pixels ready to draw, for a picture too large to
// decode at every start: "CVNARGB1", width and height as 32-bit little-endian
// numbers, then the rows of premultiplied ARGB pixels, each a 32-bit
// little-endian number.

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

int uso() {
    std::fputs("usage: cvn-disegna SVG N|WxH|xK OUTFILE.png\n", stderr);
    return 2;
}

// The size asked for, or an empty size when the text is no size at all.
QSize dimensione(const QString& testo, const QSize& propria) {
    static const QRegularExpression forma(QStringLiteral("^(?:(\\d+)|(\\d+)x(\\d+)|x(\\d+))$"));
    const auto m = forma.match(testo);
    if (!m.hasMatch())
        return {};
    QSize d;
    if (m.hasCaptured(1))
        d = QSize(m.captured(1).toInt(), m.captured(1).toInt());
    else if (m.hasCaptured(2))
        d = QSize(m.captured(2).toInt(), m.captured(3).toInt());
    else
        d = propria * m.captured(4).toInt();
    const bool ragionevole =
        d.width() >= 1 && d.height() >= 1 && d.width() <= 4096 && d.height() <= 4096;
    return ragionevole ? d : QSize();
}

bool scriviGrezza(const QImage& immagine, const QString& nome) {
    QByteArray dati("CVNARGB1");
    const auto numero = [&dati](quint32 n) {
        const quint32 le = qToLittleEndian(n);
        dati.append(reinterpret_cast<const char*>(&le), sizeof le);
    };
    numero(quint32(immagine.width()));
    numero(quint32(immagine.height()));
    for (int y = 0; y < immagine.height(); ++y) {
        const auto* riga = reinterpret_cast<const quint32*>(immagine.constScanLine(y));
        for (int x = 0; x < immagine.width(); ++x)
            numero(riga[x]);
    }
    QFile f(nome);
    return f.open(QIODevice::WriteOnly) && f.write(dati) == dati.size();
}

} // namespace

int main(int argc, char* argv[]) {
    // The logos hold text, so fonts are needed; a display never is.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList argomenti = app.arguments();
    if (argomenti.size() != 4)
        return uso();

    QFile sorgente(argomenti.at(1));
    if (!sorgente.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cvn-disegna: cannot read %s\n", qPrintable(argomenti.at(1)));
        return 1;
    }
    const QByteArray svg = sorgente.readAll();
    QSvgRenderer disegno(svg);
    if (!disegno.isValid()) {
        std::fprintf(stderr, "cvn-disegna: %s is no SVG drawing\n", qPrintable(argomenti.at(1)));
        return 1;
    }
    const QSize lati = dimensione(argomenti.at(2), disegno.defaultSize());
    if (lati.isEmpty())
        return uso();

    // Text drawn with any other face than the window's would be baked into
    // the picture for good: better no build than a wrong logo.
    if (svg.contains("<text")) {
        const QString famiglia = QFontInfo(QFont(QStringLiteral("Arial"))).family();
        if (famiglia != u"Arial" && famiglia != u"Liberation Sans") {
            std::fprintf(stderr,
                         "cvn-disegna: %s holds text in Arial, found only %s; install "
                         "fonts-liberation\n",
                         qPrintable(argomenti.at(1)), qPrintable(famiglia));
            return 1;
        }
    }

    QImage immagine(lati, QImage::Format_ARGB32_Premultiplied);
    immagine.fill(Qt::transparent);
    {
        QPainter p(&immagine);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        disegno.render(&p, QRectF(QPointF(0, 0), lati));
    }
    const bool grezza = argomenti.at(3).endsWith(QStringLiteral(".argb"));
    if (grezza ? !scriviGrezza(immagine, argomenti.at(3))
               : !immagine.save(argomenti.at(3), "PNG")) {
        std::fprintf(stderr, "cvn-disegna: cannot write %s\n", qPrintable(argomenti.at(3)));
        return 1;
    }
    return 0;
}
