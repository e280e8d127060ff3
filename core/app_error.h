#pragma once

#include <QSqlError>
#include <QString>
#include <exception>

// Every failure of the database or of a file becomes an AppError carrying the
// text the user is shown; the one handler at the top of the action shows it.
class AppError : public std::exception
{
public:
    explicit AppError(QString text);

    // `what` says in Chinese which operation failed; the engine's own text
    // follows so that nothing it said is hidden.
    static AppError fromSql(const QString &what, const QSqlError &error);

    const QString &text() const { return m_text; }
    const char *what() const noexcept override;

private:
    QString m_text;
    QByteArray m_utf8;
};
