#pragma once

#include "data_module.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

// Support for every test, the benchmark and the fault-test tools that needs
// no window: the program folder, an outside reader of database files, the
// text of a PDF file.

// A temporary program folder: the fixture ledger, the export template and
// the report template, laid out as beside the executable.
class ProgramFolder
{
public:
    ProgramFolder();
    ~ProgramFolder();
    QString path() const { return m_dir.path(); }
    QString ledger() const;
    QString exportTemplate() const;
    QString reportTemplate() const;

private:
    QTemporaryDir m_dir;
};

// A program folder with its ledger open as the program opens it.
class OpenLedger
{
public:
    OpenLedger();

    ProgramFolder folder;
    TData data;
};

// Reads a database file from outside the program, on its own connection.
class DatabaseReader
{
public:
    explicit DatabaseReader(const QString &path);
    ~DatabaseReader();
    QList<QVariantMap> rows(const QString &sql, const QVariantList &values = {}) const;
    QVariant scalar(const QString &sql, const QVariantList &values = {}) const;
    void exec(const QString &sql, const QVariantList &values = {}) const;

private:
    QString m_name;
};

// Makes a ledger file of the shipped lookups and the fixture devices at
// `path` with luting-mkdb, in the layout of `version`: 0 is the ledger as the
// first release made it, without any migration.
bool makeFixtureLedger(const QString &path, int version);

// A program folder holding only such a ledger (of the program's version when
// none is given), the program's folder while it lives.
class LedgerFolder
{
public:
    explicit LedgerFolder(int version);
    LedgerFolder();
    ~LedgerFolder();
    bool made() const { return m_made; }
    QString ledger() const { return m_dir.filePath(QStringLiteral("Data/Data.mdb")); }

private:
    QTemporaryDir m_dir;
    bool m_made = false;
};

// The text of a PDF as another program (pdftotext) reads it, without white
// space, so that a value the layout wrapped or spaced still reads as one.
// Throws std::runtime_error when the file cannot be read.
QString pdfText(const QString &pdf);

// What every test sets up before it runs, windows or none.
void initialiseCoreTestApplication(QCoreApplication &application);

// A test main that sets up the application as `initialise` does.
#define LUTING_TEST_MAIN_WITH(Application, initialise, TestClass)                                            \
    int main(int argc, char *argv[])                                                                        \
    {                                                                                                       \
        Application application(argc, argv);                                                                \
        initialise(application);                                                                            \
        TestClass test;                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                             \
    }

// A test main for tests that open no window.
#define LUTING_CORE_TEST_MAIN(TestClass) \
    LUTING_TEST_MAIN_WITH(QCoreApplication, initialiseCoreTestApplication, TestClass)
// A test main for tests that draw pages but open no window (the test
// includes <QGuiApplication>).
#define LUTING_PAINT_TEST_MAIN(TestClass) \
    LUTING_TEST_MAIN_WITH(QGuiApplication, initialiseCoreTestApplication, TestClass)

// The system's Python, which the Debian package python3-openpyxl serves.
QString debianPython();

// Runs a Python script with the folder as its argument; the script writes
// the files of a test there. Its errors are logged.
bool runPython(const QByteArray &script, const QString &folder);

// Reads a workbook with openpyxl: its sheets ("sheets"), the frozen pane
// ("freeze"), the filter ("filter"), the column widths ("widths") and every
// cell of the first two sheets ("rows", "fields"), each of the first as
// [type, value], texts with the workbook's _xHHHH_ escapes undone as a
// spreadsheet program shows them. Empty when it cannot be read.
QJsonObject readWithOpenpyxl(const QString &path);

// Writes the bytes to a new file; the test fails when it cannot.
void writeFile(const QString &path, const QByteArray &bytes);
// The bytes of a file; empty when it cannot be read.
QByteArray contents(const QString &path);
// Every name in a folder, hidden ones too.
QStringList entries(const QString &folder);

// What another program reads from a database file: the stock command-line
// client, which applies any journal it finds beside the file.
QString clientReads(const QString &path, const QString &sql);
// Whether another program can take the ledger for writing at once: the
// program has let go of it.
bool ledgerIsFree(const QString &ledger);
// The IDs in an export file's tz, in the order they were written.
QList<qint64> exportedIds(const QString &path);

// The columns of a table of files that a reader refuses (name, bytes, script
// that writes the file, part of the message) and the rows every reader of
// workbooks shares.
void addBadWorkbookRows();
