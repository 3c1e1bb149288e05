// report: the production figures from the station's ledger or the floor's.
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/Command.h"
#include "ledger/FloorLedger.h"
#include "ledger/LedgerConfig.h"
#include "ledger/LedgerError.h"
#include "ledger/LedgerReport.h"
#include "ledger/ReportOutput.h"
#include "ledger/SqliteLedger.h"
#include "ledger/UtcTime.h"
#include "platform/SystemFiles.h"
#include "programming/DataFolder.h"

namespace {
const char* const Help =
    "  --ledger URL    the floor ledger, postgresql://USER:PASSWORD@HOST[:PORT]/DATABASE, or a\n"
    "                  station's ledger.sqlite file; default: this station's own ledger\n"
    "  --since TIME    runs started at or after TIME: 2026-12-09, 2026-12-09T08:00,\n"
    "                  \"2026-12-09 08:00:00\" (local time, or UTC with Z, or +01:00),\n"
    "                  today, yesterday\n"
    "  --until TIME    runs started before TIME\n"
    "  --by WHAT       one line per day (UTC, the default), station, port (a station's\n"
    "                  socket), item, firmware (file and digest), chip or operator\n"
    "  --csv           comma-separated values with a header line, for a spreadsheet\n"
    "  --json          one JSON object\n"
    "\nPer group: runs; done and failed; boards (each serial number once, a run without one\n"
    "as a board of its own); yield (done of runs); first-pass yield (boards whose first run\n"
    "in the report ended done); median and 95th-percentile seconds of a done run; the three\n"
    "most frequent failures with their code, text and cause. The last line, (all), is every\n"
    "run of the report. Program and station runs count; EEPROM restores, reads and verifies\n"
    "do not.\n";

// The ledger to read; nothing for a station that has no ledger file yet (it made no runs, and
// a report creates none). Throws LedgerError.
std::unique_ptr<ISqlSource> OpenLedger(const std::optional<std::string>& given) {
    if (given && IsFloorUrl(*given))
        return std::make_unique<FloorLedger>(*given, FloorTimeoutSeconds, FloorLedger::Use::Read);
    const std::string path = given ? *given : LocalLedgerPath(DefaultDataFolder());
    sysfile::Info st;
    if (sysfile::InfoAt(path, st) != 0) {
        if (given) throw LedgerError("no such file");
        return nullptr;
    }
    return std::make_unique<SqliteLedger>(path);
}

int RunReport(const Command& self, const Args& args) {
    if (!args.Positionals().empty()) return UsageError(self, "unexpected argument");
    if (args.Flag("--csv") && args.Flag("--json"))
        return UsageError(self, "--csv and --json do not go together");
    ReportRequest request;
    if (const auto by = args.Option("--by")) {
        const auto grouping = ParseGrouping(*by);
        if (!grouping || *grouping == ReportGrouping::All)
            return UsageError(self,
                              "--by takes day, station, port, item, firmware, chip or "
                              "operator");
        request.By = *grouping;
    }
    const auto now = std::chrono::system_clock::now();
    for (const char* option : {"--since", "--until"}) {
        const auto text = args.Option(option);
        if (!text) continue;
        const auto time = ParseReportTime(*text, now);
        if (!time)
            return UsageError(self, std::string(option) +
                                        " takes a time such as "
                                        "2026-12-09 or 2026-12-09T08:00");
        (std::string(option) == "--since" ? request.Since : request.Until) = time;
    }
    const std::optional<std::string> ledger = args.Option("--ledger");
    if (ledger && ledger->empty()) return UsageError(self, "--ledger needs a URL or a file");
    Report report;
    report.Request = request;
    try {
        if (const std::unique_ptr<ISqlSource> source = OpenLedger(ledger))
            report = BuildReport(*source, request);
    } catch (const LedgerError& e) {
        const std::string where = ledger ? (IsFloorUrl(*ledger) ? ShownUrl(*ledger) : *ledger)
                                         : LocalLedgerPath(DefaultDataFolder());
        return Failure("could not read the ledger " + where, e.what());
    }
    const std::string text = args.Flag("--csv")    ? ReportCsv(report)
                             : args.Flag("--json") ? ReportJson(report)
                                                   : ReportText(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitOk;
}

const RegisterCommand reg({"report",
                           "[--ledger URL] [--since TIME] [--until TIME] "
                           "[--by day|station|port|item|firmware|chip|operator] [--csv | --json]",
                           "Production figures per day, station, port, item, firmware, chip or "
                           "operator.",
                           Help,
                           {"--ledger", "--since", "--until", "--by"},
                           {"--csv", "--json"},
                           RunReport});
}  // namespace
