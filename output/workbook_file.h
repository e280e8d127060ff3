#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace fileCopy {
class Replacement;
}

// What the workbook writers share: the guarded file they write into and
// the cell texts as a workbook's XML can hold them.
namespace output {

// A new file beside the target, made the guarded way (program files
// refused, created exclusively, never through a link), for the workbook
// library to write into by its path and handed in over the target at the
// end; removed when not handed in.
class WorkbookFile
{
public:
    explicit WorkbookFile(const QString &target);
    ~WorkbookFile();
    WorkbookFile(const WorkbookFile &) = delete;
    WorkbookFile &operator=(const WorkbookFile &) = delete;

    // The path to write the workbook into, in the file system's encoding.
    const QByteArray &path() const { return m_path; }
    void handIn();

private:
    QString m_target;
    std::unique_ptr<fileCopy::Replacement> m_file;
    QByteArray m_path;
};

// A table is saved as a workbook or as CSV: the save dialog's filter, and
// whether a target is CSV (its suffix .csv) rather than a workbook.
QString sheetFileFilter();
bool isCsvTarget(const QString &target);

// "无法写入文件…": the beginning of every message of a failed workbook or CSV export.
QString writeFailed(const QString &target);

// Whether the text holds a character the workbook's XML cannot carry (a
// control other than tab and line feed, U+FFFE, U+FFFF) or what reads as
// the escape of one (_xHHHH_).
bool needsEscape(QByteArrayView text);
// Such characters written as _xHHHH_ and an underscore that would start an
// escape as _x005F_, as spreadsheet programs write and read them.
QByteArray escaped(QByteArrayView text);

// Width in spreadsheet character units: a Chinese character takes two.
int displayWidth(const QString &text);

} // namespace output
