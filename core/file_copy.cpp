#include "file_copy.h"

#include "app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <filesystem>

namespace fileCopy {

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFileInfo(path).absoluteFilePath().toStdU16String());
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool isSameFile(const QString &first, const QString &second)
{
    std::error_code error;
    return std::filesystem::equivalent(fsPath(first), fsPath(second), error) && !error;
}

void replaceWithCopy(const QString &source, const QString &target)
{
    QFile input(source);
    if (!QFileInfo(source).isFile() || !input.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("找不到文件“%1”，或无权读取它。").arg(native(source)));
    if (QFileInfo(target).isDir())
        throw AppError(QStringLiteral("“%1”是一个文件夹，不能用作文件名。").arg(native(target)));

    const QString folder = QDir::toNativeSeparators(QFileInfo(target).absolutePath());
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly)) {
        if (QFileInfo::exists(target))
            throw AppError(QStringLiteral("无法替换文件“%1”：它是只读的，或正被其他程序使用。\n%2")
                               .arg(native(target), output.errorString()));
        throw AppError(QStringLiteral("无法在文件夹“%1”中写入文件：文件夹不存在、只读或无权写入。\n%2")
                           .arg(folder, output.errorString()));
    }
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(1 << 20);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError)
            throw AppError(QStringLiteral("读取文件“%1”时出错：%2").arg(native(source), input.errorString()));
        if (output.write(chunk) != chunk.size())
            throw AppError(QStringLiteral("写入文件夹“%1”时出错（磁盘可能已满）：%2").arg(folder, output.errorString()));
    }
    if (!output.commit())
        throw AppError(QStringLiteral("无法写入或替换文件“%1”（磁盘可能已满，或文件只读、正被其他程序使用）。\n%2")
                           .arg(native(target), output.errorString()));
}

} // namespace fileCopy
