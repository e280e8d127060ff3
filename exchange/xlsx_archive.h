#pragma once

#include "app_error.h"
#include "table.h"

#include <QFile>
#include <QIODevice>
#include <QXmlStreamReader>
#include <zip.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

// The zip archive of a workbook and the XML of its members, held to the
// limits; for the workbook reader alone.
namespace exchange::xlsx {

struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

class Workbook
{
public:
    Workbook(const QString &path, const Limits &limits) : m_path(path), m_limits(limits)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("无法打开文件“%1”：%2").arg(shownPath(path), file.errorString()));
        const QByteArray magic = file.read(8);
        if (magic == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
            throw AppError(QStringLiteral("文件“%1”是加密（设了打开密码）的工作簿或旧式 .xls 文件，不能读入；"
                                          "请在表格程序中去掉密码并另存为 .xlsx 工作簿后再试。")
                               .arg(shownPath(path)));
        if (!magic.startsWith("PK"))
            throw AppError(QStringLiteral("文件“%1”不是 .xlsx 工作簿。").arg(shownPath(path)));
        int error = 0;
        m_zip.reset(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error));
        if (!m_zip)
            throw damaged(QStringLiteral("压缩包无法打开"));
    }

    AppError damaged(const QString &why) const
    {
        return AppError(QStringLiteral("工作簿“%1”已损坏，不能读入（%2）。").arg(shownPath(m_path), why));
    }

    bool has(const QString &name) const
    {
        return zip_name_locate(m_zip.get(), name.toUtf8().constData(), 0) >= 0;
    }

    // A member as a device the XML reader pulls from: a sheet is never held
    // whole in memory. Its stated and its real size are both held to the limits.
    std::unique_ptr<QIODevice> open(const QString &name);

    AppError tooLarge(const QString &name) const
    {
        return AppError(QStringLiteral("工作簿“%1”解压后超过 %2 MB（%3），可能已损坏或是恶意文件，不能读入。")
                            .arg(shownPath(m_path))
                            .arg(std::min(m_limits.entryBytes, m_limits.totalBytes) / (1024 * 1024))
                            .arg(name));
    }

    // A workbook that would cost far more memory than its size says.
    AppError hostile(const QString &why) const
    {
        return AppError(QStringLiteral("工作簿“%1”可能已损坏或是恶意文件，不能读入（%2）。").arg(shownPath(m_path), why));
    }

    AppError tooDeep(const QString &member) const
    {
        return hostile(QStringLiteral("%1 的元素嵌套超过 %2 层").arg(member).arg(m_limits.depth));
    }

    // A list of a member (relationships, sheets, styles) held to the limit.
    void checkEntries(qsizetype count, const QString &member) const
    {
        if (count > m_limits.entries)
            throw hostile(QStringLiteral("%1 的条目超过 %2 个").arg(member).arg(m_limits.entries));
    }

    const QString &path() const { return m_path; }
    const Limits &limits() const { return m_limits; }

private:
    QString m_path;
    Limits m_limits;
    std::unique_ptr<zip_t, ZipCloser> m_zip;
    qint64 m_total = 0;
    qint64 m_stated = 0;
};

// The longest run of bytes the XML reader would hold as one token (a text,
// a tag with its attributes, a CDATA section or a comment), counted as the
// bytes pass: the reader keeps a token whole, whatever its length.
class TokenRuns
{
public:
    explicit TokenRuns(qint64 limit) : m_limit(limit) {}

    // False once a run is longer than the limit.
    bool feed(const char *data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            if (m_mode == Mode::Text) {
                const void *open = std::memchr(data + i, '<', size_t(size - i));
                const qsizetype at = open ? static_cast<const char *>(open) - data : size;
                m_run += at - i;
                i = at;
                if (m_run > m_limit)
                    return false;
                if (!open)
                    return true;
                m_mode = Mode::Opening;
                m_openingLength = 0;
                m_run = 0;
                continue;
            }
            const char c = data[i];
            if (++m_run > m_limit)
                return false;
            switch (m_mode) {
            case Mode::Opening: {
                // Nearly every tag starts with a name: only "!" may begin a
                // CDATA section or a comment.
                if (m_openingLength == 0 && c != '!') {
                    m_mode = Mode::Tag;
                    --i; // the byte is the tag's
                    --m_run;
                    break;
                }
                if (m_openingLength < sizeof m_opening)
                    m_opening[m_openingLength++] = c;
                const std::string_view opening(m_opening, m_openingLength);
                if (opening == "![CDATA[") {
                    m_mode = Mode::CData;
                } else if (opening == "!--") {
                    m_mode = Mode::Comment;
                } else if (std::string_view("![CDATA[").substr(0, opening.size()) != opening && opening != "!-") {
                    m_mode = Mode::Tag;
                    --i; // the byte is the tag's
                    --m_run;
                }
                break;
            }
            case Mode::Tag:
                if (m_quote) {
                    if (c == m_quote)
                        m_quote = 0;
                } else if (c == '"' || c == '\'') {
                    m_quote = c;
                } else if (c == '>') {
                    toText();
                }
                break;
            case Mode::CData:
            case Mode::Comment: {
                const char mark = m_mode == Mode::CData ? ']' : '-';
                if (c == '>' && m_last[0] == mark && m_last[1] == mark)
                    toText();
                m_last[0] = m_last[1];
                m_last[1] = c;
                break;
            }
            case Mode::Text:
                break;
            }
        }
        return true;
    }

private:
    enum class Mode { Text, Opening, Tag, CData, Comment };
    void toText()
    {
        m_mode = Mode::Text;
        m_run = 0;
        m_last[0] = m_last[1] = 0;
    }
    qint64 m_limit;
    qint64 m_run = 0;
    Mode m_mode = Mode::Text;
    char m_opening[8] = {};
    size_t m_openingLength = 0;
    char m_quote = 0;
    char m_last[2] = {0, 0};
};

// One member of the archive, decompressed as it is read: on a thread of
// its own, a few blocks ahead of the XML reader, which is then never kept
// waiting for the inflating. Only this thread touches the zip file while
// the member is open; members are read one after the other.
class MemberDevice : public QIODevice
{
public:
    MemberDevice(zip_file_t *file, qint64 &total, const Limits &limits) : m_file(file), m_total(total), m_limits(limits)
    {
        // The XML reader asks for large blocks itself: a buffer here would
        // only copy each byte once more.
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_inflater = std::thread([this] { inflate(); });
    }
    ~MemberDevice() override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_inflater.join();
    }
    bool isSequential() const override { return true; }
    bool exceeded() const { return m_exceeded; }
    bool failed() const { return m_failed; }
    bool tokenTooLong() const { return m_tokenTooLong; }

protected:
    qint64 readData(char *data, qint64 size) override
    {
        if (m_exceeded || m_failed || m_tokenTooLong)
            return -1;
        if (m_offset == m_block.bytes.size() && m_block.outcome == Outcome::Bytes) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_blocks.empty(); });
                m_block = std::move(m_blocks.front());
                m_blocks.pop_front();
            }
            m_changed.notify_all();
            m_offset = 0;
            m_exceeded = m_block.outcome == Outcome::Exceeded;
            m_failed = m_block.outcome == Outcome::Failed;
            m_tokenTooLong = m_block.outcome == Outcome::TokenTooLong;
            if (m_exceeded || m_failed || m_tokenTooLong)
                return -1;
        }
        const qsizetype count = std::min(qsizetype(size), m_block.bytes.size() - m_offset);
        std::memcpy(data, m_block.bytes.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class Outcome { Bytes, End, Failed, Exceeded, TokenTooLong };
    struct Block
    {
        QByteArray bytes;
        Outcome outcome = Outcome::Bytes;
    };
    static constexpr qsizetype blockBytes = 64 * 1024;
    static constexpr size_t blocksAhead = 8;

    // The member's bytes block by block until its end, a failure or the
    // limits, each told as a block of its own.
    void inflate()
    {
        TokenRuns runs(m_limits.tokenBytes);
        qint64 read = 0;
        for (;;) {
            Block block;
            block.bytes.resize(blockBytes);
            const zip_int64_t got = zip_fread(m_file.get(), block.bytes.data(), zip_uint64_t(blockBytes));
            read += std::max<zip_int64_t>(got, 0);
            m_total += std::max<zip_int64_t>(got, 0);
            if (got < 0)
                block.outcome = Outcome::Failed;
            else if (read > m_limits.entryBytes || m_total > m_limits.totalBytes)
                block.outcome = Outcome::Exceeded;
            else if (got == 0)
                block.outcome = Outcome::End;
            else if (!runs.feed(block.bytes.constData(), qsizetype(got)))
                block.outcome = Outcome::TokenTooLong;
            block.bytes.resize(block.outcome == Outcome::Bytes ? qsizetype(got) : 0);
            const bool last = block.outcome != Outcome::Bytes;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_blocks.size() < blocksAhead; });
                if (m_stop)
                    return;
                m_blocks.push_back(std::move(block));
            }
            m_changed.notify_all();
            if (last)
                return;
        }
    }

    std::unique_ptr<zip_file_t, ZipFileCloser> m_file;
    qint64 &m_total;
    const Limits &m_limits;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_blocks;
    bool m_stop = false;
    std::thread m_inflater;
    // The reader's side.
    Block m_block;
    qsizetype m_offset = 0;
    bool m_exceeded = false;
    bool m_failed = false;
    bool m_tokenTooLong = false;
};

inline std::unique_ptr<QIODevice> Workbook::open(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(m_zip.get(), utf8.constData(), 0, &stat) != 0)
        throw damaged(QStringLiteral("缺少 %1").arg(name));
    // What the archive says of the sizes counts as much as what is read:
    // a reader may stop before the end of a member.
    if (stat.valid & ZIP_STAT_SIZE) {
        m_stated += qint64(stat.size);
        if (qint64(stat.size) > m_limits.entryBytes || m_stated > m_limits.totalBytes)
            throw tooLarge(name);
    }
    zip_file_t *file = zip_fopen(m_zip.get(), utf8.constData(), 0);
    if (!file)
        throw damaged(QStringLiteral("%1 无法解压：%2").arg(name, QString::fromUtf8(zip_strerror(m_zip.get()))));
    return std::make_unique<MemberDevice>(file, m_total, m_limits);
}

// The XML of one member, read from the archive as it is parsed, token by
// token through next(): the reader keeps a stack of the open elements, so
// their depth is held to the limit.
struct MemberXml
{
    MemberXml(Workbook &book, const QString &member)
        : device(book.open(member)), xml(device.get()), m_book(book), m_member(member)
    {
    }

    QXmlStreamReader::TokenType next()
    {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++m_depth > m_book.limits().depth)
                throw m_book.tooDeep(m_member);
        } else if (token == QXmlStreamReader::EndElement) {
            --m_depth;
        }
        return token;
    }

    // The text inside the current element, which has just started, to its
    // end; at most `chars` characters of it kept.
    QString elementText(qsizetype chars)
    {
        QString text;
        const int depth = m_depth;
        while (m_depth >= depth && !xml.atEnd()) {
            next();
            if (m_depth == depth && (xml.isCharacters() || xml.isEntityReference()) && text.size() < chars)
                text += xml.text().left(chars - text.size());
        }
        return text;
    }

    void skipElement()
    {
        const int depth = m_depth;
        while (m_depth >= depth && !xml.atEnd())
            next();
    }

    std::unique_ptr<QIODevice> device;
    QXmlStreamReader xml;

private:
    Workbook &m_book;
    QString m_member;
    int m_depth = 0;
};

// Why a member's bytes stopped before its end, if they did.
inline void checkMember(const QIODevice &member, const Workbook &book, const QString &name)
{
    const auto *device = static_cast<const MemberDevice *>(&member);
    if (device->exceeded())
        throw book.tooLarge(name);
    if (device->failed())
        throw book.damaged(QStringLiteral("%1 无法解压").arg(name));
    if (device->tokenTooLong())
        throw book.hostile(QStringLiteral("%1 中有一段文字或标记超过 %2 MB").arg(name).arg(book.limits().tokenBytes / (1024 * 1024)));
}

inline void checkXml(const MemberXml &member, const Workbook &book, const QString &name)
{
    checkMember(*member.device, book, name);
    const QXmlStreamReader &xml = member.xml;
    if (xml.hasError())
        throw book.damaged(QStringLiteral("%1 第 %2 行：%3").arg(name).arg(xml.lineNumber()).arg(xml.errorString()));
}

} // namespace exchange::xlsx
