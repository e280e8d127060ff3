#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>

namespace fileCopy {
class Replacement;
}

// The program's CSV files: UTF-8 with a byte order mark, fields quoted as
// RFC 4180 asks, lines ended by CR LF, written the guarded way (program files
// refused, a new file beside the target renamed over it once whole).
namespace csv {

// Whether a CSV file can hold the text: valid UTF-8 without NUL.
bool carries(QByteArrayView utf8);

// A cell a spreadsheet program would run as a formula (= + - @, tab or CR
// first, after any apostrophes) gets one more apostrophe before it, as those
// programs expect; restored() takes it off again on reading.
bool needsApostrophe(QByteArrayView utf8);
QString restored(const QString &cell);

class Writer
{
public:
    // Opens the new file; raises an AppError naming the target when it
    // cannot be written there or is one of the program's files.
    explicit Writer(const QString &target);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // One field of the current line. Raises an AppError naming the line
    // and field for a text the file cannot hold (see carries()).
    void field(QByteArrayView utf8);
    void field(const QString &text);
    // The same, but false in place of the error, for a caller that names
    // the text its own way; nothing is written then.
    bool fieldIfCarried(QByteArrayView utf8);
    void endLine();
    void line(const QStringList &fields);
    // Puts the file in the target's place; until then the target is as it was.
    void commit();

private:
    void flush();
    [[noreturn]] void failed(const QString &detail) const;

    QString m_target;
    std::unique_ptr<fileCopy::Replacement> m_file;
    QByteArray m_buffer;
    qint64 m_line = 1;
    int m_field = 0;
};

} // namespace csv
