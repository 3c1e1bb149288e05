// ledger: the station's ledger and the floor's. `sync` sends what waits; `status` tells what
// the station's ledger holds and whether the floor's answers.
#include <cstdio>

#include "cli/Command.h"
#include "cli/HelpWords.h"
#include "ledger/FloorLedger.h"
#include "ledger/LedgerError.h"
#include "ledger/LedgerWriter.h"
#include "ledger/SqliteLedger.h"
#include "programming/DataFolder.h"

namespace {
const char* const Help =
    "  sync          send every record the floor ledger has not confirmed yet, oldest first\n"
    "  status        what the station's ledger holds, how many records wait for the floor,\n"
    "                where the floor ledger is configured and whether it answers\n"
    "  --ledger URL  the floor ledger, postgresql://USER:PASSWORD@HOST[:PORT]/DATABASE;\n"
    "                default: " Q40_LEDGER_VARIABLE
    ", else the ledger= line of\n"
    "                " Q40_CONFIG_FILE_WHERE
    "\n"
    "\nEvery run keeps its record in ledger.sqlite in the data folder " Q40_DATA_FOLDER_WHERE
    " and, with a floor ledger configured, sends it there at its\n"
    "end. A record the floor did not take (server down, slow, login refused) waits, marked\n"
    "unsent, and goes with the next run's record or with ledger sync. No record is sent twice.\n"
    "The floor gets 3 s to connect and 3 s for each statement.\n"
    "exit codes: 0 done (sync: nothing waits any more), 1 failed, 2 usage error\n";

const char* const NoFloor = "no floor ledger configured";
const char* const HowToConfigure =
    "give --ledger URL, set Q40PROG_LEDGER, or put a line ledger=URL into " Q40_CONFIG_FILE;

std::string Records(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

int Sync(const FloorSetting& floor) {
    if (floor.Url.empty()) return Failure(NoFloor, HowToConfigure);
    const LedgerWriter writer({DefaultDataFolder(), floor.Url});
    try {
        const SyncResult r = writer.Sync();
        const std::string waiting = r.Waiting ? Records(r.Waiting) +
                                                    (r.Waiting == 1 ? " waits" : " wait") + " in " +
                                                    writer.LocalPath()
                                              : "nothing waits";
        if (r.Reached) {
            std::printf("sent %s to %s", Records(r.Sent).c_str(), ShownUrl(floor.Url).c_str());
            if (r.Known) std::printf(" (%s it had already)", Records(r.Known).c_str());
            std::printf("; %s\n", waiting.c_str());
        }
        if (r.Problem) return Failure(*r.Problem, r.Reached ? "" : waiting);
        return r.Waiting ? ExitFailure : ExitOk;
    } catch (const LedgerError& e) {
        return Failure(std::string("could not read the ledger ") + e.what());
    }
}

int Status(const FloorSetting& floor) {
    const std::string path = LocalLedgerPath(DefaultDataFolder());
    try {
        SqliteLedger local(path);
        std::printf("station ledger: %s (schema %d)\n", path.c_str(), local.SchemaVersion());
        std::printf("records: %zu, waiting for the floor: %zu\n", local.Count(),
                    local.UnsentCount());
    } catch (const LedgerError& e) {
        return Failure(std::string("could not read the ledger ") + e.what());
    }
    if (floor.Url.empty()) {
        std::printf("floor ledger: none configured\n");
        return ExitOk;
    }
    std::printf("floor ledger: %s (from %s)\n", ShownUrl(floor.Url).c_str(), floor.From.c_str());
    try {
        FloorLedger ledger(floor.Url, FloorTimeoutSeconds, FloorLedger::Use::Connect);
        if (const int version = ledger.SchemaVersion())
            std::printf("floor ledger answers: %s, schema %d\n", Records(ledger.Count()).c_str(),
                        version);
        else
            std::printf(
                "floor ledger answers: no ledger there yet (the first record sent "
                "creates it)\n");
    } catch (const LedgerError& e) {
        return Failure(std::string("floor ledger not reached: ") + e.what());
    }
    return ExitOk;
}

int RunLedger(const Command& self, const Args& args) {
    if (args.Positionals().size() != 1) return UsageError(self, "say sync or status");
    const std::string& what = args.Positionals()[0];
    const FloorSetting floor = FloorLedgerSetting(args.Option("--ledger"));
    if (what == "sync") return Sync(floor);
    if (what == "status") return Status(floor);
    return UsageError(self, "unknown ledger command '" + what + "': say sync or status");
}

const RegisterCommand reg({"ledger",
                           "sync|status [--ledger URL]",
                           "Send the records waiting for the floor ledger, or show the ledger.",
                           Help,
                           {"--ledger"},
                           {},
                           RunLedger});
}  // namespace
