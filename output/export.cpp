#include "main_form.h"

#include "app_error.h"
#include "core_file_copy.h"
#include "data_module.h"
#include "dialogs.h"
#include "paths.h"
#include "schema.h"

#include <QDir>

namespace {

// Connection2 is connected for exactly as long as this lives, whichever way
// the export ends.
class ExportConnection
{
public:
    explicit ExportConnection(const QString &path) { Data->connectExport(path); }
    ~ExportConnection() { Data->disconnectExport(); }
    ExportConnection(const ExportConnection &) = delete;
    ExportConnection &operator=(const ExportConnection &) = delete;
};

QString insertStatementText()
{
    const QStringList names = schema::allColumnNames();
    QStringList marks;
    for (int i = 0; i < names.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("insert into tz (") + names.join(QStringLiteral(", ")) + QStringLiteral(") values (")
           + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// The located device's whole record: the ID as an integer, every other
// column as text, an unset one as empty text.
QVariantList exportValues(const DeviceQuery &query, qint64 id)
{
    QVariantList values;
    values.reserve(int(schema::columns().size()));
    for (const schema::Column &column : schema::columns()) {
        if (column.role == schema::Role::Key)
            values << bind::id(id);
        else
            values << bind::text(query.text(QLatin1String(column.name)));
    }
    return values;
}

// The export replaces the target with an empty copy of the template: it
// must never be the ledger or the template itself.
void refuseProgramFiles(const QString &target)
{
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(target));
    if (fileCopy::isSameFile(target, paths::ledger()))
        throw AppError(QStringLiteral("不能导出到台账文件“%1”本身：那样会用空的导出文件替换全部台账数据。\n"
                                      "请另选一个文件名。")
                           .arg(shown));
    if (fileCopy::isSameFile(target, paths::exportTemplate()))
        throw AppError(QStringLiteral("不能导出到导出模板“%1”本身：每次导出都要复制这个空模板。\n"
                                      "请另选一个文件名。")
                           .arg(shown));
}

void makeFreshCopy(const QString &target)
{
    try {
        fileCopy::replaceWithCopy(paths::exportTemplate(), target);
    } catch (const AppError &error) {
        throw AppError(QStringLiteral("未能从导出模板生成导出文件，没有导出任何数据。\n") + error.text());
    }
}

} // namespace

void TMainForm::Button6Click()
{
    runAction(this, [this] {
        const std::vector<int> ticked = tickedRows();
        if (ticked.empty()) {
            dialogs().message(this, QStringLiteral("请在需要导出的数据上打勾！"));
            return;
        }
        const std::vector<DeviceQuery::Row> &rows = Query1.rows();
        const QString target = dialogs().saveFileName(this, rows[size_t(ticked.front())].sydwdm,
                                                      QStringLiteral("Microsoft Access 文件 (*.mdb)"),
                                                      QStringLiteral("mdb"));
        if (target.isEmpty())
            return;
        refuseProgramFiles(target);
        makeFreshCopy(target);

        int counter = 0;
        try {
            const ExportConnection connection(target);
            const QString sql = insertStatementText();
            for (const int row : ticked) {
                const qint64 id = rows[size_t(row)].id;
                Query1.locate(id);
                Data->ExecExportSql(Statement(sql, exportValues(Query1, id)));
                ++counter;
            }
        } catch (const AppError &error) {
            // Each row took effect by itself: say what the file holds now.
            throw AppError(error.text()
                           + QStringLiteral("\n导出已中止，导出文件“%1”中只有此前写入的 %2 条数据。")
                                 .arg(QDir::toNativeSeparators(target))
                                 .arg(counter));
        }
        dialogs().message(this, QStringLiteral("共有%1条数据导出！").arg(counter));
    });
}
