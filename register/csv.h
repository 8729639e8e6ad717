#pragma once

// Comma-separated text as spreadsheets read it: UTF-8, CRLF after every
// record, a field quoted when it holds a comma, a quote or a line break, its
// quotes doubled.

#include <QByteArray>
#include <QStringList>

namespace Csv {

QByteArray campo(const QString& testo);
QByteArray riga(const QStringList& campi);

} // namespace Csv
