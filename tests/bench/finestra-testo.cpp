// The second floor: the bare window of cvn-finestra-vuota showing one line of
// text in the window's font, Arial bold at 13 pixels (Liberation Sans where
// Arial is missing). What it takes beyond the bare window is the set-up of
// text (fontconfig, FreeType, HarfBuzz), which every window with words pays.

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class FinestraConTesto : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawText(QRect(32, 28, 400, 20), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Utenti connessi sul C.V.N."));
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    FinestraConTesto finestra;
    QFont carattere(QStringLiteral("Arial"));
    carattere.setStyleHint(QFont::SansSerif);
    carattere.setPixelSize(13);
    carattere.setBold(true);
    finestra.setFont(carattere);
    finestra.setFixedSize(455, 666);
    finestra.setWindowTitle(QStringLiteral("Finestra con testo"));
    finestra.show();
    return app.exec();
}
