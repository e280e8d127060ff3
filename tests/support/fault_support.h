#pragma once

#include <QRandomGenerator>
#include <QString>
#include <sys/resource.h>

// Makes a folder and the files in it unwritable for as long as it lives,
// for root too (as immutable files).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_folder;
    bool m_ok = false;
};

// No file of this process may grow beyond `bytes` while it lives: a full
// disk, as the program meets it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit m_old {};
    void (*m_previousHandler)(int) = nullptr;
};

QByteArray fileBytes(const QString &path);

// The random waits before a kill: seeded from LUTING_TEST_SEED when set, at
// random otherwise; the seed is printed so that a failing run can be replayed.
QRandomGenerator &killWaits();
