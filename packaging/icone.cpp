// cvn-icone SVG SIZE OUTFILE.png
//
// Draws the window icon at one size for the icon theme, at build time, with
// the same SVG renderer the window uses: no other tool is needed.

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[]) {
    // The icon has no text: drawing it into an image needs no application
    // object, no fonts and no display.
    QStringList argomenti;
    for (int i = 0; i < argc; ++i)
        argomenti << QString::fromLocal8Bit(argv[i]);
    bool ok = false;
    const int lato = argomenti.value(2).toInt(&ok);
    if (argomenti.size() != 4 || !ok || lato < 1 || lato > 1024) {
        std::fputs("usage: cvn-icone SVG SIZE OUTFILE.png\n", stderr);
        return 2;
    }
    QSvgRenderer svg(argomenti.at(1));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cvn-icone: cannot read %s\n", qPrintable(argomenti.at(1)));
        return 1;
    }
    QImage immagine(lato, lato, QImage::Format_ARGB32_Premultiplied);
    immagine.fill(Qt::transparent);
    {
        QPainter p(&immagine);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, lato, lato));
    }
    if (!immagine.save(argomenti.at(3), "PNG")) {
        std::fprintf(stderr, "cvn-icone: cannot write %s\n", qPrintable(argomenti.at(3)));
        return 1;
    }
    return 0;
}
