#pragma once

#include "dialect.h"
#include "table_description.h"

#include <QString>

// The statements that make the tables on either engine, written from their
// descriptions.
namespace table {

// How the engine spells the column's type (and, for a key, that it is one).
QString typeSpelling(dialect::Engine engine, const Column &column, bool autoincrement);

// `create table …` with the columns that came with the table.
QString createStatement(const Table &description, dialect::Engine engine);

// What schema version `version` adds, one statement after the other parted
// by ';': each table it creates with its indexes, each column and index it
// adds to an older table, in the order of table::all().
QString schemaChanges(int version, dialect::Engine engine);

} // namespace table
