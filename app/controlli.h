#pragma once

#include "archive/tabellauc.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include <optional>

class QPainter;
#include <vector>

// Twips to pixels at 96 dots per inch.
constexpr int px(int twips) {
    return (twips + 7) / 15;
}

// A member of a control array: it reports clicks and pointer moves with its index.
//
// Screen readers see our own controls through accessible interfaces of our own
// (controlli.cpp): a label as static text, a picture with its tooltip as
// description, and a control that acts on a click as a button whose press
// action is that click.
//
// A control that acts on a click can also be reached with Tab alone (never by
// a click, so the mouse leaves no focus behind), and Space or Return then
// does what the click does; the focus is drawn over the control only while
// it has it.
class ControlloIndicizzato : public QWidget {
    Q_OBJECT
public:
    ControlloIndicizzato(int indice, QWidget* parent);
    int indice() const { return indice_; }

    // The control acts on a click: a command icon, a counter.
    void setPremibile(bool premibile);
    bool premibile() const { return premibile_; }
    // A click that comes from an assistive tool rather than the mouse.
    void premi() { emit clicked(indice_); }

signals:
    void clicked(int indice);
    void mouseMoved(int indice);

protected:
    bool event(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // The focus mark, drawn last, inside `area`, while the control has the focus.
    void disegnaFuoco(QPainter& p, const QRect& area) const;

private:
    int indice_;
    bool premibile_ = false;
};

// A label: fixed box, text wrapped inside it and cut at its bottom edge.
// CR, LF and CR LF all break a line, as on the system the window was made for.
class Etichetta : public ControlloIndicizzato {
    Q_OBJECT
public:
    using ControlloIndicizzato::ControlloIndicizzato;

    const QString& caption() const { return caption_; }
    void setCaption(const QString& testo);
    // The caption as it is drawn: CR LF and CR break a line as LF does.
    QString testoMostrato() const;
    QColor foreColor() const { return foreColor_; }
    void setForeColor(const QColor& colore);
    void setBackColor(const QColor& colore);
    void setTrasparente(bool trasparente);
    void setBordo(bool bordo);
    void setAllineamento(Qt::Alignment allineamento);
    // Height in twips, as the handlers resize the detail box.
    void setHeightTwips(int twips);

signals:
    void captionChanged(const QString& testoMostrato);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString caption_;
    QColor foreColor_ = Qt::black;
    QColor backColor_ = QColor(0xE0, 0xE0, 0xE0);
    bool trasparente_ = false;
    bool bordo_ = false;
    Qt::Alignment allineamento_ = Qt::AlignLeft;
};

// A filled rectangle or rounded rectangle with a one-pixel border.
class Forma : public QWidget {
    Q_OBJECT
public:
    Forma(bool arrotondata, const QColor& bordo, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool arrotondata_;
    QColor bordo_;
};

// A PNG file of the program's own, read by Qt's built-in reader alone: asking
// Qt to recognise the file would load every image plug-in first (the SVG one
// with Qt Svg behind it) to offer each the file. Null when it cannot be read.
QImage leggiPng(const QString& file);
// A picture as drawn at a pixel density: its double-size copy, name@2x.png,
// above 1 when there is one; at 1 its pixels ready to draw, name.argb, when
// the build made them.
QImage leggiImmagine(const QString& risorsa, qreal densita);

// A picture with no background of its own, drawn to its box. Each picture
// comes with a double-size copy, name@2x.png, drawn on dense screens.
class Immagine : public ControlloIndicizzato {
    Q_OBJECT
public:
    using ControlloIndicizzato::ControlloIndicizzato;

    void setPicture(const QString& risorsa);
    const QString& picture() const { return risorsa_; }
    void setBordo(bool bordo) { bordo_ = bordo; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString risorsa_;
    bool bordo_ = false;
    // Decoded at the first repaint that shows it, and again only when the
    // density changes: hidden pictures cost nothing at start-up.
    QImage raster_;
    qreal densitaCaricata_ = 0;
};

// The users table's rows for the view: one small entry per row; a row's
// text and picture are made only when it is drawn or read.
class ModelloUtenti : public QAbstractTableModel {
    Q_OBJECT
public:
    // The row pictures: the person first, then the house.
    ModelloUtenti(QList<QIcon> immagini, QObject* parent);

    void svuota();
    // The rows of a rebuild, into an empty table; the call signs of the
    // category `blu` are written in blue.
    void aggiungi(std::vector<ArchivioUC::RigaTabella> righe,
                  std::optional<ArchivioUC::Categoria> blu);

    int rowCount(const QModelIndex& genitore = {}) const override;
    int columnCount(const QModelIndex& genitore = {}) const override;
    QVariant data(const QModelIndex& indice, int ruolo) const override;
    QVariant headerData(int sezione, Qt::Orientation orientamento, int ruolo) const override;

private:
    QList<QIcon> immagini_;
    std::vector<ArchivioUC::RigaTabella> righe_;
    std::optional<ArchivioUC::Categoria> blu_;
};

// The users table: a report list of rows with a picture and a call sign.
// Rows are addressed by 1-based position.
class ElencoUtenti : public QTreeView {
    Q_OBJECT
public:
    ElencoUtenti(QList<QIcon> immagini, QWidget* parent);

    void clear();
    void aggiungiRighe(std::vector<ArchivioUC::RigaTabella> righe,
                       std::optional<ArchivioUC::Categoria> blu = std::nullopt);
    int numeroRighe() const;
    // The text of a row's column 2, the call sign.
    QString testoRiga(int riga) const;
    // 1-based index of the selected row, 0 when none is selected.
    int rigaSelezionata() const;
    void selezionaRiga(int riga);
    // No row selected and no current row.
    void deselezionaTutto();

signals:
    void clicked();
    void keyPressed(int codice);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    ModelloUtenti* modello_;
};

// The fetch progress bar, showing its value as a percentage of its maximum.
class BarraProgresso : public QProgressBar {
    Q_OBJECT
public:
    explicit BarraProgresso(QWidget* parent);
};
