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

// `drop table …` of each table version `version` dropped, parted by ';': the
// last step of its migration, after any data moved out of it.
QString dropStatements(int version, dialect::Engine engine);

// Every column, parted by ", ", for a select of whole rows.
QString columnList(const Table &description);
// The columns a new row is given: all but a key the engine assigns.
QStringList writtenColumns(const Table &description);
// `insert into … (written columns) values (?, …)`.
QString insertStatement(const Table &description);
// `update … set c = ?, … where key = ?`: every written column but the one
// tying the row to its device; `andDevice` adds `and <device column> = ?`.
QString updateStatement(const Table &description, bool andDevice = false);

} // namespace table
