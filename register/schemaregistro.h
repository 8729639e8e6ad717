#pragma once

// The register's schema files as statements, for tools and tests that build a
// file without the store.

#include <QString>
#include <QStringList>

namespace Consulta {

// The statements of one schema file, comments dropped.
QStringList istruzioniSchema(const QString& testo);

} // namespace Consulta
