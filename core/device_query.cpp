#include "device_query.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file.h"
#include "ledger.h"


#include <algorithm>
#include <chrono>

namespace {
const QString listFailed = QStringLiteral("读取设备列表失败，列表保持原样。");
const QString locateFailed = QStringLiteral("读取设备记录失败。");
// Past a few hundred devices, one read of every key costs less than a round trip each.
constexpr size_t readAlone = 300;

// Keeps the first schema::listTextPrefix characters (code points, as the
// engine counts them); true when the text had more.
bool cutToPrefix(QString &text)
{
    if (text.size() <= schema::listTextPrefix)
        return false;
    qsizetype end = 0;
    for (int kept = 0; kept < schema::listTextPrefix && end < text.size(); ++kept)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    if (end >= text.size())
        return false;
    text.truncate(end);
    return true;
}

} // namespace

DeviceGoneError::DeviceGoneError(qint64 id)
    : AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除。\n"
                              "设备列表随即重新读取。")
                   .arg(id))
{
}

QString DeviceQuery::Row::text(const char *column) const
{
    for (size_t i = 0; i < schema::listColumns.size(); ++i) {
        if (qstrcmp(schema::listColumns[i].name, column) == 0)
            return i == 0 ? QString::number(id) : texts.at(i - 1);
    }
    throw AppError(QStringLiteral("设备列表中没有字段“%1”。").arg(QLatin1String(column)));
}

QString DeviceQuery::Row::shown(size_t index) const
{
    if (index == 0)
        return QString::number(id);
    return cut.at(index - 1) ? texts.at(index - 1) + QStringLiteral("…") : texts.at(index - 1);
}

DeviceQuery::DeviceQuery(TData &data)
    : m_data(data), m_statement(ledger::listStatement())
{
}

DeviceQuery::~DeviceQuery() = default;

std::vector<qint64> DeviceQuery::baseIds(const Statement &statement, bool whole) const
{
    m_data.reconnectServerIfLost();
    if (whole)
        return m_index.allIds();
    const auto query = m_data.read(ledger::listIdsStatement(m_data, statement), listFailed);
    std::vector<qint64> ids;
    while (query->next())
        ids.push_back(query->integer(0));
    return ids;
}

void DeviceQuery::show(std::vector<qint64> base, bool whole, const View &view)
{
    DeviceIndex::Counts counts;
    std::unordered_set<qint64> outOfUse = devicesOutOfUse(m_data);
    const QDate today = dateText::todayDate();
    if (m_index.checkDay() != today)
        m_index.readChecksOf(m_data, today);
    std::vector<qint64> shown = m_index.select(base, view.filter, view.due, today, view.warningDays, &counts, outOfUse);
    m_index.sort(shown, view.sortKey, view.descending);
    // The whole list's base is the index itself.
    m_base = whole ? std::vector<qint64>() : std::move(base);
    m_whole = whole;
    m_view = view;
    m_shown = std::move(shown);
    m_counts = counts;
    m_countedOutOfUse = std::move(outOfUse);
}

bool DeviceQuery::needsKeys(const View &view) const
{
    return !view.filter.isEmpty() || view.due != DeviceIndex::DueChoice::All
           || view.sortKey != DeviceIndex::SortKey::Id;
}

bool DeviceQuery::keysReady() const
{
    // The counts the keys bring read every device's use status: that too is read beside.
    return !m_loading.valid()
           || (m_loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready
               && !deviceFile::statusesBeingRead(m_data));
}

bool DeviceQuery::adoptKeys()
{
    if (!m_loading.valid())
        return false;
    std::unordered_set<qint64> changed;
    changed.swap(m_changedWhileLoading);
    try {
        m_index = m_loading.get();
    } catch (const AppError &) {
        // Read beside the program, the keys may meet another program's write
        // lock for longer than a connection waits: they are read again here,
        // and only a failure now is the user's to see.
        m_index.load(m_data);
        changed.clear();
    }
    try {
        for (const qint64 id : changed) {
            m_index.refresh(m_data, id);
            m_rows.erase(id);
        }
    } catch (const AppError &) {
        // Keys that miss a change are read again whole by the next open.
        m_index = DeviceIndex();
        throw;
    }
    if (changed.empty() && m_whole && !needsKeys(m_view) && !m_view.descending && m_index.sameIds(m_shown)) {
        // The rows stay as shown: only the counts are new.
        m_countedOutOfUse = devicesOutOfUse(m_data);
        m_counts = m_index.count(m_shown, dateText::todayDate(), m_view.warningDays, m_countedOutOfUse);
        return false;
    }
    const std::vector<qint64> before = m_shown;
    show(m_whole ? m_index.allIds() : m_base, m_whole, m_view);
    return m_shown != before;
}

void DeviceQuery::open(const Statement &statement)
{
    openList(statement, true);
}

void DeviceQuery::openList(const Statement &statement, bool rereadOnServer)
{
    adoptKeys();
    m_index.followChecksElsewhere(m_data);
    const bool whole = statement.sql == ledger::listStatement().sql && statement.values.isEmpty();
    // The keys held answer a full list: the file's data version tells of
    // another program's writes, the server's notices bring other computers'
    // changes one device at a time.
    if (m_index.isStale(m_data)) {
        if (needsKeys(m_view) || !DeviceIndex::canLoadBeside(m_data)) {
            m_index.load(m_data);
        } else {
            // The rows in ID order need only their IDs: the list is shown at
            // once and the keys follow.
            std::vector<qint64> base = whole ? DeviceIndex::readAllIds(m_data) : baseIds(statement, false);
            m_loading = DeviceIndex::loadBeside(m_data, whole ? base : m_base);
            m_index = DeviceIndex();
            // The keys read now hold every change made so far.
            m_changedWhileLoading.clear();
            m_base = whole ? std::vector<qint64>() : base;
            m_shown = std::move(base);
            if (m_view.descending)
                std::reverse(m_shown.begin(), m_shown.end());
            m_whole = whole;
            m_counts = {};
            m_statement = statement;
            m_rows.clear();
            m_current = Record();
            return;
        }
    }
    std::vector<qint64> base = baseIds(statement, whole);
    // A search on the server may find devices whose notice has not come yet.
    if (rereadOnServer && !whole && m_data.driver().tellsChangesByNotice())
        readUnseenKeys(base);
    show(std::move(base), whole, m_view);
    m_statement = statement;
    m_rows.clear();
    m_current = Record();
}

void DeviceQuery::readUnseenKeys(const std::vector<qint64> &ids)
{
    std::vector<qint64> unseen;
    for (const qint64 id : ids) {
        if (!m_index.contains(id))
            unseen.push_back(id);
    }
    if (unseen.size() > readAlone) {
        m_index.load(m_data);
        return;
    }
    for (const qint64 id : unseen)
        m_index.refresh(m_data, id);
}

void DeviceQuery::setView(const View &view)
{
    // Before the first open only remembered.
    if (!m_index.isLoaded() && !m_loading.valid()) {
        m_view = view;
        return;
    }
    // The filter reads the server for the rows it shows: a lost server is
    // told now, and the view is the one read once it is back.
    try {
        m_data.reconnectServerIfLost();
    } catch (const AppError &) {
        m_view = view;
        throw;
    }
    adoptKeys();
    m_index.followChecksElsewhere(m_data);
    if (m_index.isStale(m_data)) {
        const View kept = m_view;
        m_view = view;
        try {
            open(m_statement);
        } catch (...) {
            m_view = kept;
            throw;
        }
        return;
    }
    show(m_whole ? m_index.allIds() : m_base, m_whole, view);
}

void DeviceQuery::deviceChanged(qint64 id)
{
    adoptKeys();
    m_current = Record();
    m_index.followChecksElsewhere(m_data);
    // The one commit allowed is the change told of here.
    if (m_index.isStale(m_data, 1)) {
        open(ledger::listStatement());
        return;
    }
    if (!m_whole) {
        m_index.refresh(m_data, id);
        openList(ledger::listStatement(), false);
        return;
    }
    showChanged(id, devicesOutOfUse(m_data));
}

void DeviceQuery::changedElsewhere(const std::vector<qint64> &ids)
{
    const bool named = !ids.empty() && ids.size() <= readAlone && std::find(ids.begin(), ids.end(), 0) == ids.end();
    // The keys being read beside are as of their read's start: these are
    // read again once they are taken, and the window does not wait for them.
    if (named && m_loading.valid() && !keysReady()) {
        m_changedWhileLoading.insert(ids.begin(), ids.end());
        return;
    }
    adoptKeys();
    m_current = Record();
    if (!named)
        m_index = DeviceIndex();
    if (m_index.isStale(m_data)) {
        open(m_statement);
        return;
    }
    if (m_whole) {
        const std::unordered_set<qint64> outOfUse = devicesOutOfUse(m_data);
        for (const qint64 id : ids)
            showChanged(id, outOfUse);
        return;
    }
    // The search is run again: a changed device may now meet it, or no longer.
    for (const qint64 id : ids)
        m_index.refresh(m_data, id);
    openList(m_statement, false);
}

void DeviceQuery::showChanged(qint64 id, const std::unordered_set<qint64> &excluded)
{
    const QDate today = dateText::todayDate();
    const auto add = [this](const DeviceIndex::Counts &change, int sign) {
        m_counts.overdue += sign * change.overdue;
        m_counts.dueSoon += sign * change.dueSoon;
        m_counts.notCheckedToday += sign * change.notCheckedToday;
    };
    if (m_index.matches(id, m_view.filter, DeviceIndex::DueChoice::All, today, m_view.warningDays))
        add(m_index.countOf(id, today, m_view.warningDays, m_countedOutOfUse), -1);
    if (excluded.count(id))
        m_countedOutOfUse.insert(id);
    else
        m_countedOutOfUse.erase(id);
    m_index.refresh(m_data, id);
    m_rows.erase(id);
    const bool held = m_index.contains(id);
    const auto shown = std::find(m_shown.begin(), m_shown.end(), id);
    if (shown != m_shown.end())
        m_shown.erase(shown);
    if (!held)
        return;
    if (m_index.matches(id, m_view.filter, DeviceIndex::DueChoice::All, today, m_view.warningDays))
        add(m_index.countOf(id, today, m_view.warningDays, excluded), 1);
    if (m_index.matches(id, m_view.filter, m_view.due, today, m_view.warningDays, excluded)) {
        const size_t at = m_index.insertionPoint(m_shown, id, m_view.sortKey, m_view.descending);
        m_shown.insert(m_shown.begin() + qsizetype(at), id);
    }
}

int DeviceQuery::rowOf(qint64 id) const
{
    const auto at = std::find(m_shown.begin(), m_shown.end(), id);
    return at == m_shown.end() ? -1 : int(at - m_shown.begin());
}

const DeviceQuery::Row &DeviceQuery::row(int index) const
{
    const qint64 id = m_shown.at(size_t(index));
    auto known = m_rows.find(id);
    if (known == m_rows.end()) {
        fetchAround(index);
        known = m_rows.find(id);
    }
    return known->second;
}

void DeviceQuery::fetchAround(int index) const
{
    // A screenful before and a few after, so that scrolling either way
    // reads the ledger once every so many rows.
    constexpr int before = 64;
    constexpr int after = 192;
    constexpr size_t kept = 4096;
    const int first = std::max(0, index - before);
    const int last = std::min(int(m_shown.size()), index + after);
    std::vector<qint64> wanted;
    for (int i = first; i < last; ++i) {
        if (!m_rows.count(m_shown[size_t(i)]))
            wanted.push_back(m_shown[size_t(i)]);
    }
    if (m_rows.size() + wanted.size() > kept)
        m_rows.clear();
    Statement rowsStatement = ledger::listRowsByIdStatement(int(wanted.size()));
    for (const qint64 id : wanted)
        rowsStatement.values << bind::id(id);
    const auto query = m_data.read(rowsStatement, listFailed);
    while (query->next()) {
        Row row;
        row.id = query->integer(0);
        for (size_t i = 0; i < row.texts.size(); ++i) {
            row.texts[i] = query->text(int(i) + 1);
            row.cut[i] = cutToPrefix(row.texts[i]);
        }
        m_rows[row.id] = std::move(row);
    }
    // A device another program removed meanwhile shows as its ID alone
    // until the list is read again.
    for (const qint64 id : wanted) {
        if (!m_rows.count(id))
            m_rows[id].id = id;
    }
}

void DeviceQuery::locate(qint64 id)
{
    m_data.reconnectServerIfLost();
    dialect::Rows &locate = m_data.prepared(ledger::locateStatement(m_data).sql, locateFailed);
    locate.bind(0, bind::id(id));
    if (!locate.next()) {
        locate.reset();
        m_current = Record();
        throw DeviceGoneError(id);
    }
    QStringList names;
    QVariantList values;
    const int columns = locate.columns();
    for (int i = 0; i < columns; ++i) {
        names << locate.name(i);
        values << locate.value(i);
    }
    locate.reset();
    m_current = Record(names, values);
}

void DeviceQuery::locate(const QString &idText)
{
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    if (!ok)
        throw AppError(QStringLiteral("设备序号“%1”不是有效的整数。").arg(idText));
    locate(id);
}

const Record &DeviceQuery::current() const
{
    if (m_current.isEmpty())
        throw AppError(QStringLiteral("没有当前设备记录。"));
    return m_current;
}
