/*
 * Has a separate program read an Access database and rebuilds the tables from what that program
 * writes, so the database's own format is never parsed in this process. The path, row, column and
 * cell limits go out as arguments; the answer comes back as one byte stream, decoded only after
 * the child ended normally with exit code 0. Each other outcome becomes an AppError.
 */
#include "table.h"

#include "app_error.h"
#include "mdb_stream.h"
#include "reader_process.h"

#include <QFileInfo>

namespace exchange {

std::vector<Table> readMdb(const QString &path, const Limits &limits)
{
    if (!QFileInfo(path).isFile())
        throw AppError(QStringLiteral("无法打开文件“%1”：文件不存在。").arg(shownPath(path)));
    const QString program = besideExecutable(QStringLiteral("luting-mdb-reader"));
    ChildLimits childLimits = limits.reader;
    // The smaller bound wins: with 300 MB for the reader and 200 MB in total, the child is stopped
    // past 200 MB, and the message below names that figure.
    childLimits.outputBytes = std::min(childLimits.outputBytes, limits.totalBytes);
    // The order must match argv[1] to argv[6] in the reader's main, which exits with 2 on any
    // other count.
    const ChildOutcome outcome = runChild(program,
                                          {path, QString::number(limits.rows), QString::number(limits.columns),
                                           QString::number(limits.cellChars), QString::number(childLimits.memoryBytes),
                                           QString::number(childLimits.seconds)},
                                          childLimits);
    const auto cannotRead = [&](const QString &why) {
        return AppError(QStringLiteral("无法读取此文件：“%1”%2，文件可能已损坏，或不是 Access 数据库。").arg(shownPath(path), why));
    };
    switch (outcome.end) {
    case ChildOutcome::End::Failed:
        throw AppError(QStringLiteral("读取 Access 数据库的程序“%1”无法启动，请重新安装本程序。").arg(shownPath(program)));
    case ChildOutcome::End::Crashed:
        throw cannotRead(QStringLiteral("的读取出错中止"));
    case ChildOutcome::End::TimedOut:
        throw cannotRead(QStringLiteral("超过 %1 秒仍未读完").arg(childLimits.seconds));
    case ChildOutcome::End::TooMuchOutput:
        throw cannotRead(QStringLiteral("读出的内容超过 %1 MB").arg(childLimits.outputBytes / (1024 * 1024)));
    case ChildOutcome::End::Finished:
        break;
    }
    // A refused file still exits with 0 and explains itself in the stream; other codes mean no
    // complete answer.
    if (outcome.exitCode != 0)
        throw cannotRead(QStringLiteral("的读取出错中止"));

    QDataStream stream(outcome.output);
    mdbStream::prepare(stream);
    quint32 marker = 0;
    qint8 kind = 0;
    stream >> marker >> kind;
    std::vector<Table> tables;
    if (marker == mdbStream::marker && kind == mdbStream::refused) {
        QString message;
        stream >> message;
        if (stream.status() == QDataStream::Ok && stream.atEnd())
            throw AppError(message);
    } else if (marker == mdbStream::marker && kind == mdbStream::tables) {
        quint32 count = 0;
        stream >> count;
        // The count is not relied on: if it says 5 and the data ends after 2, the third read
        // fails, the loop stops, and the tables are dropped by the throw at the end.
        for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            Table table;
            stream >> table;
            tables.push_back(std::move(table));
        }
        if (stream.status() == QDataStream::Ok && stream.atEnd())
            return tables;
    }
    throw cannotRead(QStringLiteral("读出的内容不完整"));
}

} // namespace exchange
