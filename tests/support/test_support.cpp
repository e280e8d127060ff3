#include "test_support.h"

#include "app_error.h"
#include "paths.h"
#include "startup.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QPageLayout>
#include <QPrinter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QUuid>

void initialiseTestApplication(QApplication &application)
{
    initialiseApplication(application);
    // A locked ledger is reported after a short wait in tests.
    TData::setBusyTimeout(200);
}

void ScriptedDialogs::message(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("message"), applicationTitle(), text});
}

void ScriptedDialogs::error(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("error"), applicationTitle(), text});
}

bool ScriptedDialogs::question(QWidget *, const QString &caption, const QString &text)
{
    shown.append({QStringLiteral("question"), caption, text});
    return questionAnswers.isEmpty() ? false : questionAnswers.takeFirst();
}

QString ScriptedDialogs::saveFileName(QWidget *, const QString &proposedName, const QString &filter,
                                      const QString &defaultSuffix)
{
    shown.append({QStringLiteral("save"), QString(), proposedName});
    lastSaveProposal = proposedName;
    lastSaveFilter = filter;
    lastSaveSuffix = defaultSuffix;
    return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
}

void ScriptedDialogs::showModal(QDialog *dialog)
{
    dialog->show();
    if (onModal)
        onModal(dialog);
}

void ScriptedDialogs::printPreview(QWidget *, const QString &title, const QString &pdfName, const QPageLayout &page,
                                   const std::function<void(QPrinter &)> &paint)
{
    shown.append({QStringLiteral("preview"), title, pdfName});
    if (previewPdf.isEmpty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(previewPdf);
    printer.setPageLayout(page);
    paint(printer);
}

QStringList ScriptedDialogs::texts(const QString &kind) const
{
    QStringList result;
    for (const Shown &item : shown) {
        if (item.kind == kind)
            result << item.text;
    }
    return result;
}

ProgramFolder::ProgramFolder()
{
    const QDir source(QStringLiteral(LUTING_FIXTURE_DIR));
    for (const QString &relative : {QStringLiteral("Data/Data.mdb"), QStringLiteral("Data/Temp.mdb"),
                                    QStringLiteral("Reports/Report_TZ.fr3")}) {
        const QString target = QDir(m_dir.path()).filePath(relative);
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source.filePath(relative), target))
            qFatal("cannot copy fixture %s", qPrintable(relative));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    paths::setProgramFolder(m_dir.path());
}

ProgramFolder::~ProgramFolder()
{
    paths::setProgramFolder(QString());
}

QString ProgramFolder::ledger() const
{
    return QDir(path()).filePath(QStringLiteral("Data/Data.mdb"));
}

QString ProgramFolder::exportTemplate() const
{
    return QDir(path()).filePath(QStringLiteral("Data/Temp.mdb"));
}

QString ProgramFolder::reportTemplate() const
{
    return QDir(path()).filePath(QStringLiteral("Reports/Report_TZ.fr3"));
}

TestProgram::TestProgram(bool connect)
    : data(std::make_unique<TData>())
{
    Data = data.get();
    if (connect)
        data->DataModuleCreate();
    mainForm = std::make_unique<TMainForm>();
    mainForm->show();
}

TestProgram::~TestProgram()
{
    mainForm.reset();
    processDeferredDeletes();
    Data = nullptr;
    data.reset();
}

void TestProgram::selectRow(int row)
{
    QTableView *view = mainForm->ListView1;
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TestProgram::rowOf(qint64 id) const
{
    const auto &rows = mainForm->Query1.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == id)
            return int(i);
    }
    return -1;
}

DatabaseReader::DatabaseReader(const QString &path)
    : m_name(QUuid::createUuid().toString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open())
        qFatal("cannot open %s", qPrintable(path));
}

DatabaseReader::~DatabaseReader()
{
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

QList<QVariantMap> DatabaseReader::rows(const QString &sql, const QVariantList &values) const
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        qFatal("query failed: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    QList<QVariantMap> result;
    while (query.next()) {
        QVariantMap row;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i).toUpper(), query.value(i));
        result << row;
    }
    return result;
}

QVariant DatabaseReader::scalar(const QString &sql, const QVariantList &values) const
{
    const QList<QVariantMap> result = rows(sql, values);
    return result.isEmpty() ? QVariant() : result.constFirst().constBegin().value();
}

void DatabaseReader::exec(const QString &sql, const QVariantList &values) const
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        qFatal("statement failed: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
}

void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
