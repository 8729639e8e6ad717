#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <functional>

// Reads a TopoJSON file and turns its geometries into painter paths.
// Points are longitude/latitude until the caller's projection maps them.
class TopoJson {
public:
    using Projection = std::function<QPointF(QPointF lonLat)>;

    bool load(const QString& fileName, QString* error);

    // The geometries of one named object (e.g. "regions", "countries").
    QJsonArray geometries(const QString& objectName) const;

    // One Polygon or MultiPolygon as a single path; rings are closed
    // subpaths, and odd-even filling keeps holes (San Marino, Vatican) open.
    QPainterPath path(const QJsonObject& geometry, const Projection& project) const;

private:
    QList<QPointF> ring(const QJsonArray& arcIndexes) const;

    QJsonObject m_objects;
    QList<QList<QPointF>> m_arcs;
};
