// The floor of the start-up and memory figures: a bare Qt Widgets window of
// the program's size, built with the same flags, doing nothing else. Whatever
// cvn-monitor takes beyond this is its own.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget finestra;
    finestra.setFixedSize(455, 666);
    finestra.setWindowTitle(QStringLiteral("Finestra vuota"));
    finestra.show();
    return app.exec();
}
