/*
 * Gives out the key values of the devices and turns unit numbers back into stored text; the number
 * forEachKey passes is the one unitName and unitCode take.
 */
#include "device_index.h"

#include "device_index_text.h"

void DeviceIndex::forEachKey(const std::function<void(qint64 id, quint32 unit, qint32 nextDay)> &take) const
{
    for (const Entry &entry : m_entries)
        take(idOf(entry), entry.unit, nextDay(entry));
}

QString DeviceIndex::unitName(quint32 unit) const
{
    if (unit >= m_units.size())
        return {};
    const std::string &key = m_units[unit].key;
    return QString::fromUtf8(key.data(), qsizetype(key.find(deviceIndexText::separator)));
}

QString DeviceIndex::unitCode(quint32 unit) const
{
    if (unit >= m_units.size())
        return {};
    const std::string &key = m_units[unit].key;
    // The first separator splits the key: A\x01B7 gives the code B7.
    const size_t split = key.find(deviceIndexText::separator);
    return QString::fromUtf8(key.data() + split + 1, qsizetype(key.size() - split - 1));
}
