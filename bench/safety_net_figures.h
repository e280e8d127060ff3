#pragma once

namespace bench {

struct ProgramBench;

// The form's save of a device (75 columns, one changed) straight through the
// ledger: one transaction with the update only, and ledger::updateDevice with
// its history entries.
double saveWithoutHistory(ProgramBench &bench);
double saveWithHistory(ProgramBench &bench);
// The engine's own online backup of the ledger file as it is then, the
// bound of backup_ledger.
double engineBackup(ProgramBench &bench);
// A copy of the whole ledger made as the automatic backups make it: the
// engine's online backup in steps, written out behind, synced and put in
// place; then backup_check: its integrity check, SHA-256 and the pruning,
// which follow on the copy's thread.
double backupLedger(ProgramBench &bench);
double backupCheck(ProgramBench &bench);
// The longest the window's event loop waited while the day's copy, begun as
// the ledger opened, ran and the ledger was changed every 50 ms meanwhile;
// in a fresh session on a copy of the ledger.
double backupLongestWait(ProgramBench &bench);
// THistoryForm opened on a history of 1,000,000 entries and painted.
double historyWindowOpen(ProgramBench &bench);

} // namespace bench
