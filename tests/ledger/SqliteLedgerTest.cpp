// The station's own ledger: schema, records in and out, the spool marks, and what a run's
// Keep does when the floor is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ledger/LedgerColumns.h"
#include "ledger/LedgerError.h"
#include "ledger/LedgerSchema.h"
#include "ledger/LedgerWriter.h"
#include "ledger/RunId.h"
#include "ledger/SqliteLedger.h"
#include "tests/ledger/LedgerSamples.h"
#include "tests/support/TempFolder.h"

namespace {
// The column names of the runs table as a schema file's steps create and extend it: the
// lines of a CREATE TABLE that start with four blanks and a name, and each ADD COLUMN.
std::vector<std::string> SchemaColumns(SqlEngine engine) {
    static const std::string added = "ALTER TABLE runs ADD COLUMN ";
    auto nameAt = [](const std::string& line, size_t from) {
        size_t end = from;
        while (end < line.size() &&
               (std::islower(static_cast<unsigned char>(line[end])) ||
                std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            ++end;
        return line.substr(from, end - from);
    };
    std::vector<std::string> names;
    for (const SchemaStep& step : SchemaSteps(engine)) {
        std::istringstream in(step.Sql);
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find(added);
            if (at != std::string::npos) {
                names.push_back(nameAt(line, at + added.size()));
            } else if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ') {
                const std::string name = nameAt(line, 4);
                if (!name.empty() && line.size() > 4 + name.size() && line[4 + name.size()] == ' ')
                    names.push_back(name);
            }
        }
    }
    return names;
}

TEST(LedgerSchema, BothEnginesHoldEveryColumnOfTheRecord) {
    std::vector<std::string> record;
    for (const LedgerColumn& c : LedgerColumns()) record.push_back(c.Name);
    std::vector<std::string> local = record, floor = record;
    local.push_back("sent");      // the spool's mark
    floor.push_back("received");  // when the floor got it
    EXPECT_EQ(SchemaColumns(SqlEngine::Sqlite), local);
    EXPECT_EQ(SchemaColumns(SqlEngine::Postgres), floor);
    EXPECT_EQ(LatestVersion(SchemaSteps(SqlEngine::Sqlite)),
              LatestVersion(SchemaSteps(SqlEngine::Postgres)));
}

TEST(LedgerSchema, StepsAreNumberedInOrder) {
    const auto steps =
        ParseSchemaSteps("-- a comment\n-- version 1: first\nA;\n-- version 2: b\nB;\nC;\n");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].Title, "first");
    EXPECT_EQ(steps[1].Sql, "B;\nC;\n");
    EXPECT_THROW(ParseSchemaSteps("-- version 2: skipped one\n"), LedgerError);
    EXPECT_THROW(ParseSchemaSteps("-- version 1: a\n-- version 1: again\n"), LedgerError);
    EXPECT_THROW(ParseSchemaSteps("-- version one\n"), LedgerError);
}

TEST(SqliteLedger, CreatedOnFirstUseAndEveryFieldComesBack) {
    TempFolder folder;
    const std::string path = LocalLedgerPath(folder.Path + "/new/folder");
    SqliteLedger ledger(path);
    EXPECT_EQ(ledger.SchemaVersion(), LatestVersion(SchemaSteps(SqlEngine::Sqlite)));
    LedgerRecord r = SampleRecord(1);
    r.Code = 11;
    r.Outcome = "Flash programm error!";
    r.Cause = LedgerCause::VerifyMismatch;
    r.DeviceTouched = false;
    r.Started = At("2026-12-31T23:59:59.999Z");
    ledger.Insert(r);
    const std::vector<LedgerRecord> back = ReadRecords(ledger, "", {});
    ASSERT_EQ(back.size(), 1u);
    ExpectSameRecord(back[0], r);
    EXPECT_EQ(back[0].Started, r.Started);
    EXPECT_EQ(back[0].CheckValue, 0xBEEF);
    EXPECT_DOUBLE_EQ(back[0].Phases.Flash, 36.0);
}

// The station's ledger as the previous version of the program left it: brought up to date
// with its records, which keep waiting for the floor, and its indexes those of today.
TEST(SqliteLedger, ASchemaOfAnOlderVersionIsBroughtUpToDateWithItsRecords) {
    TempFolder folder;
    const std::string path = LocalLedgerPath(folder.Path);
    const std::vector<SchemaStep>& steps = SchemaSteps(SqlEngine::Sqlite);
    const std::vector<SchemaStep> older(steps.begin(), steps.end() - 1);
    {
        SqliteLedger old(path, older);
        EXPECT_EQ(old.SchemaVersion(), LatestVersion(older));
        old.Insert(SampleRecord(1));
        old.Insert(SampleRecord(2));
    }
    SqliteLedger ledger(path);
    EXPECT_EQ(ledger.SchemaVersion(), LatestVersion(steps));
    EXPECT_EQ(ledger.Count(), 2u);
    EXPECT_EQ(ledger.UnsentCount(), 2u);
    const std::vector<SqlRow> indexes = ledger.Query(
        "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = "
        "'index' AND tbl_name = 'runs' AND name LIKE 'runs_%' ORDER BY name)",
        {});
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].at(0), "runs_by_seconds runs_by_serial_pass runs_by_started runs_unsent");
}

TEST(SqliteLedger, UnsentUntilMarkedAndEachRunIdOnce) {
    TempFolder folder;
    SqliteLedger ledger(LocalLedgerPath(folder.Path));
    for (int n : {3, 1, 2}) ledger.Insert(SampleRecord(n));
    LedgerRecord again = SampleRecord(2);
    again.Outcome = "a second record under the same run_id";
    ledger.Insert(again);  // keeps the first
    EXPECT_EQ(ledger.Count(), 3u);
    EXPECT_EQ(ReadRecords(ledger, "WHERE run_id = ?1", {SampleRecord(2).RunId})[0].Outcome,
              LedgerDone);

    std::vector<LedgerRecord> unsent = ledger.Unsent(2);  // the oldest first
    ASSERT_EQ(unsent.size(), 2u);
    EXPECT_EQ(unsent[0].RunId, SampleRecord(1).RunId);
    EXPECT_EQ(unsent[1].RunId, SampleRecord(2).RunId);
    ledger.MarkSent({unsent[0].RunId, unsent[1].RunId, "not-a-record"});
    EXPECT_EQ(ledger.UnsentCount(), 1u);
    EXPECT_EQ(ledger.Unsent(10).at(0).RunId, SampleRecord(3).RunId);
}

TEST(SqliteLedger, AFileOfANewerProgramIsRefusedUntouched) {
    TempFolder folder;
    const std::string path = LocalLedgerPath(folder.Path);
    {
        SqliteLedger ledger(path);
        ledger.Insert(SampleRecord(1));
        ledger.Execute("UPDATE ledger_schema SET version = 99");
    }
    try {
        SqliteLedger ledger(path);
        FAIL() << "opened";
    } catch (const LedgerError& e) {
        EXPECT_NE(std::string(e.what()).find("has schema version 99, written by a newer Q40Prog"),
                  std::string::npos)
            << e.what();
    }
    std::vector<SchemaStep> newer = SchemaSteps(SqlEngine::Sqlite);
    newer.push_back({99, "", "SELECT 1;"});
    SqliteLedger same(path, newer);  // the newer program itself reads it
    EXPECT_EQ(same.Count(), 1u);
}

TEST(SqliteLedger, NotAnSqliteFile) {
    TempFolder folder;
    const std::string path = LocalLedgerPath(folder.Path);
    std::ofstream(path) << "this is no database, just text long enough to look like a header";
    EXPECT_THROW(SqliteLedger{path}, LedgerError);
}

// A run's Keep without a floor: the record is in the station's ledger, unsent, and nothing is
// said.
TEST(LedgerWriter, KeepsTheRecordLocallyWithoutAFloor) {
    TempFolder folder;
    const LedgerWriter writer({folder.Path, ""});
    LedgerRecord r = SampleRecord(1);
    r.RunId.clear();  // the writer gives it one
    r.Firmware =
        "/firmware/Pr\xFC"
        "fung.hex";  // and keeps PostgreSQL's rules for texts
    EXPECT_EQ(writer.Keep(r), std::nullopt);
    SqliteLedger ledger(writer.LocalPath());
    const std::vector<LedgerRecord> back = ReadRecords(ledger, "", {});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(IsRunId(back[0].RunId)) << back[0].RunId;
    EXPECT_EQ(back[0].Firmware,
              "/firmware/Pr\xEF\xBF\xBD"
              "fung.hex");
    EXPECT_EQ(ledger.UnsentCount(), 1u);
}

TEST(LedgerWriter, ALedgerThatCannotBeWrittenIsSaidInOneLine) {
    TempFolder folder;
    std::ofstream(folder.File("not-a-folder")) << "x";
    const LedgerWriter writer({folder.File("not-a-folder"), ""});
    const auto message = writer.Keep(SampleRecord(1));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("could not write the ledger " + folder.File("not-a-folder"), 0), 0u)
        << *message;
    EXPECT_EQ(message->find('\n'), std::string::npos);
}

// Port 1 of this machine takes no connection: the floor answers at once with a refusal.
TEST(LedgerWriter, AFloorThatIsNotThereLeavesTheRecordWaiting) {
    TempFolder folder;
    const std::string url = "postgresql://q40:secret@127.0.0.1:1/ledger";
    const LedgerWriter writer({folder.Path, url});
    for (int n = 1; n <= 2; ++n) {
        const auto message = writer.Keep(SampleRecord(n));
        ASSERT_TRUE(message);
        EXPECT_EQ(*message,
                  "floor ledger not reached (postgresql://q40@127.0.0.1:1/ledger): "
                  "connection to server at \"127.0.0.1\", port 1 failed: Connection "
                  "refused; Is the server running on that host and accepting TCP/IP "
                  "connections?; " +
                      std::to_string(n) + (n == 1 ? " record waits" : " records wait") + " in " +
                      writer.LocalPath() + " for the next run or q40prog-cli ledger sync");
    }
    SqliteLedger ledger(writer.LocalPath());
    EXPECT_EQ(ledger.UnsentCount(), 2u);
    const SyncResult sync = writer.Sync();
    EXPECT_FALSE(sync.Reached);
    EXPECT_EQ(sync.Waiting, 2u);
    ASSERT_TRUE(sync.Problem);
    EXPECT_EQ(sync.Problem->rfind("floor ledger not reached (postgresql://q40@127.0.0.1:1/", 0),
              0u);
}

// The station's ports keep their records at the same moment, each in its own thread.
TEST(LedgerWriter, RunsOnSeveralThreadsLoseNoRecord) {
    TempFolder folder;
    const LedgerWriter writer({folder.Path, ""});
    std::vector<std::thread> ports;
    std::vector<std::optional<std::string>> messages(6);
    for (int p = 0; p < 6; ++p)
        ports.emplace_back([&, p] {
            for (int n = 0; n < 15 && !messages[p]; ++n)
                messages[p] = writer.Keep(SampleRecord(p * 100 + n));
        });
    for (std::thread& t : ports) t.join();
    for (const auto& m : messages) EXPECT_EQ(m, std::nullopt) << *m;
    EXPECT_EQ(SqliteLedger(writer.LocalPath()).Count(), 90u);
}
}  // namespace
