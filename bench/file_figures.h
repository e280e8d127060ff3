#pragma once

#include "program_figures.h"

#include <QString>

namespace bench {

// The device whose file the file figures open: 200 records, 10 attachments of 1 MB.
constexpr int fileDeviceRecords = 200;
constexpr int fileDeviceAttachments = 10;

// Lays out `perDevice` records of the file for every device of the ledger
// (spread over the kinds), and the file of the figures' device. Returns the
// time taken in milliseconds. Throws std::runtime_error.
double layOutDeviceFiles(const QString &ledger, int perDevice);
qint64 fileDeviceId(const QString &ledger);

// "设备档案" on the figures' device: locate, the file window built, every
// page and the attachment list read, the window painted.
double openDeviceFile(ProgramBench &bench);
// "打印档案" in that window: the registration sheet and every record into a PDF.
double deviceFileToPdf(ProgramBench &bench);

} // namespace bench
