#pragma once

#include <QString>
#include <QTemporaryDir>

class TData;

namespace bench {

// A temporary program folder laid out as beside the executable: the shipped
// ledger (lookups and indexes) filled with synthetic devices, the export
// template and the report template. The program is pointed at it.
class SyntheticProgramFolder
{
public:
    // Throws std::runtime_error when the folder cannot be laid out.
    SyntheticProgramFolder(const QString &shippedFolder, int devices);
    // A folder laid out and kept by an earlier run, used again as it is.
    SyntheticProgramFolder(const QString &keptFolder);
    ~SyntheticProgramFolder();
    SyntheticProgramFolder(const SyntheticProgramFolder &) = delete;
    SyntheticProgramFolder &operator=(const SyntheticProgramFolder &) = delete;

    QString path() const { return m_kept.isEmpty() ? m_dir.path() : m_kept; }
    // Leaves the folder in place at the end, to look at the ledger.
    void keep() { m_dir.setAutoRemove(false); }
    QString ledger() const;
    QString exportTemplate() const;
    int devices() const { return m_devices; }
    double generationMs() const { return m_generationMs; }

private:
    QTemporaryDir m_dir;
    QString m_kept;
    int m_devices = 0;
    double m_generationMs = 0;
};

// Appends `devices` devices to table `tz` of the ledger the data module is
// connected to, in one transaction, every column filled as the registration
// form fills it. Deterministic: the same count gives the same ledger.
void addSyntheticDevices(TData &data, int devices);

} // namespace bench
