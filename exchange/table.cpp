#include "table.h"

#include "text_chars.h"

#include <QDir>

namespace exchange {

QString encodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8WithBom:
        return QStringLiteral("UTF-8（带 BOM）");
    case Encoding::Gbk:
        return QStringLiteral("GBK");
    case Encoding::Utf8:
        break;
    }
    return QStringLiteral("UTF-8");
}

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

qsizetype firstUncarried(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            if (textChars::isNoncharacter(QChar::surrogateToUcs4(c, text[i + 1].unicode())))
                return i;
            ++i;
            continue;
        }
        if (textChars::isStrayControl(c) || QChar::isSurrogate(c) || textChars::isNoncharacter(c))
            return i;
    }
    return -1;
}

QString limitCell(QString text, int row, int column, const Limits &limits, Table &table, const QString &where)
{
    if (++table.cellCount > limits.cells)
        throw AppError(QStringLiteral("%1有内容的单元格超过 %2 个，不能读入。").arg(where).arg(limits.cells));
    if (const qsizetype bad = firstUncarried(text); bad >= 0) {
        const QString code = QStringLiteral("U+%1").arg(text.at(bad).unicode(), 4, 16, QLatin1Char('0')).toUpper();
        table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列含有不能保存的字符 %4，该行不能导入。")
                              .arg(table.name)
                              .arg(row + 1)
                              .arg(column + 1)
                              .arg(code);
        table.cellProblems.insert({row, column}, QStringLiteral("含有不能保存的字符 %1").arg(code));
    }
    if (text.size() <= limits.cellChars)
        return text;
    table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列的内容超过 %4 个字符，只读入了前 %4 个字符。")
                          .arg(table.name)
                          .arg(row + 1)
                          .arg(column + 1)
                          .arg(limits.cellChars);
    text.truncate(limits.cellChars);
    table.cellProblems.insert({row, column}, QStringLiteral("内容超过 %1 个字符，只读入了一部分").arg(limits.cellChars));
    return text;
}

AppError tooWide(const QString &where, const Limits &limits)
{
    return AppError(QStringLiteral("%1超过 %2 列，不能读入；请只留下要导入的列后再试。").arg(where).arg(limits.columns));
}

void splitHeader(Table &table, std::vector<QStringList> rows)
{
    qsizetype width = 0;
    for (const QStringList &row : rows)
        width = std::max(width, row.size());
    if (rows.empty())
        return;
    table.header = rows.front();
    table.header.resize(width);
    table.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
    QHash<QPair<int, int>, QDateTime> shifted;
    for (auto it = table.dates.constBegin(); it != table.dates.constEnd(); ++it) {
        if (it.key().first > 0)
            shifted.insert({it.key().first - 1, it.key().second}, it.value());
    }
    table.dates = shifted;
    QHash<QPair<int, int>, QString> problems;
    for (auto it = table.cellProblems.constBegin(); it != table.cellProblems.constEnd(); ++it) {
        if (it.key().first > 0)
            problems.insert({it.key().first - 1, it.key().second}, it.value());
    }
    table.cellProblems = problems;
}

QDataStream &operator<<(QDataStream &stream, const Table &table)
{
    stream << table.name << table.header << quint32(table.rows.size());
    for (const QStringList &row : table.rows)
        stream << row;
    return stream << table.dates << table.warnings << table.cellProblems;
}

QDataStream &operator>>(QDataStream &stream, Table &table)
{
    quint32 rows = 0;
    stream >> table.name >> table.header >> rows;
    table.rows.clear();
    for (quint32 r = 0; r < rows && stream.status() == QDataStream::Ok; ++r) {
        QStringList row;
        stream >> row;
        table.rows.push_back(std::move(row));
    }
    return stream >> table.dates >> table.warnings >> table.cellProblems;
}

} // namespace exchange
