#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// The rows an import test feeds the reader: a CSV file's bytes and a device
// that passes every check.

// The lines as a CSV file writes them: every field quoted, CRLF at each end.
QByteArray csvOf(const QList<QStringList> &lines);

// A device that passes every check, under the form's labels.
extern const QStringList goodHeader;
QStringList goodRow(const QString &code, const QString &plate, const QString &frame);
