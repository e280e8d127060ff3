#pragma once

namespace bench {

struct ProgramBench;

// A ledger of 1,000 devices whose five text columns of the list each hold
// 65,536 characters: the start-up to the list shown, in fresh processes as
// startup_to_full_list. The list must not grow with the texts.
double wideTextsStartupMs(ProgramBench &bench);
// The peak resident memory of those start-ups, in MB; measured with them.
double wideTextsPeakResidentMb(ProgramBench &bench);

} // namespace bench
