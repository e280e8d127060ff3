/*
 * Builds the text of an AppError, for a database failure from up to three parts: the failed
 * operation, an explanation chosen by SQLite result code, and the engine's own message.
 */
#include "app_error.h"

namespace {

// SQLite's primary result codes that an office user meets, explained.
QString explain(const QSqlError &error)
{
    bool ok = false;
    // The low byte of an extended code is its primary code: 522 & 0xff is 10, explained as a read
    // or write error. A code that is not a number gets no explanation.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return {};
    switch (code) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
        return QStringLiteral("数据库文件正被其他程序占用，请稍后再试。");
    case 8:  // SQLITE_READONLY
        return QStringLiteral("数据库文件或其所在文件夹是只读的，无法写入。");
    case 9:  // SQLITE_INTERRUPT: the statement ran past the program's time limit
        return QStringLiteral("数据库操作运行时间过长，已被中止（数据库文件可能已损坏或含有异常的结构）。");
    case 10: // SQLITE_IOERR
        return QStringLiteral("读写数据库文件时出错（磁盘可能已满或不可用）。");
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return QStringLiteral("数据库文件已损坏或不是有效的数据库文件。");
    case 13: // SQLITE_FULL
        return QStringLiteral("磁盘已满，数据未能写入。");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral("无法打开或创建数据库文件（文件不存在、文件或其所在文件夹是只读的，或无权访问）。");
    default:
        return {};
    }
}

} // namespace

AppError::AppError(QString text)
    : m_text(std::move(text)), m_utf8(m_text.toUtf8())
{
}

AppError AppError::fromSql(const QString &what, const QSqlError &error)
{
    QString text = what;
    const QString explanation = explain(error);
    if (!explanation.isEmpty())
        text += QStringLiteral("\n") + explanation;
    const QString engine = error.text().trimmed();
    if (!engine.isEmpty())
        text += QStringLiteral("\n数据库引擎：") + engine;
    return AppError(text);
}

const char *AppError::what() const noexcept
{
    // The pointer leads into m_utf8, which the constructor fills from m_text, so it is valid only
    // as long as this exception lives.
    return m_utf8.constData();
}
