#pragma once

#include "record.h"

#include <QByteArray>
#include <QString>
#include <functional>

class ProgramFolder;

// What the tests of the registration sheet share: its title, a template of
// one box, ways to spoil a template, and the device as the ledger holds it.

extern const QString sheetTitle;

// The text without white space, as pdfText gives it.
QString compact(QString text);

// A template of one box holding this text.
QByteArray sheetWith(const QByteArray &boxText);

// How a row spoils the report template at this path.
using TemplateFault = std::function<void(const QString &path)>;
TemplateFault writes(const QByteArray &content);

// The device's row as the ledger holds it.
Record storedRecord(const ProgramFolder &folder, qint64 id);
