#pragma once

#include "figures.h"
#include "pg_cluster.h"

#include <QString>
#include <optional>

namespace bench {

class SyntheticProgramFolder;

// The program on a ledger server: a throwaway cluster of the tests' own
// kind (tests/support/pg_cluster.*), the synthetic ledger copied into it by
// the migration. Without PostgreSQL its figures are reported unmeasured.
class ServerBench
{
public:
    explicit ServerBench(const SyntheticProgramFolder &folder);

    std::optional<double> migrationMs() const { return m_migrationMs; }
    // Start-up in fresh processes, the program's actions, concurrent writers.
    void measure(int runs, Report &report);

private:
    void reportUnmeasured(Report &report) const;

    const SyntheticProgramFolder &m_folder;
    PgCluster m_cluster;
    QString m_database;
    QString m_failure;
    std::optional<double> m_migrationMs;
};

} // namespace bench
