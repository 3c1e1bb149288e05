// Where the floor ledger is configured, and how its address is shown and connected to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "ledger/LedgerConfig.h"
#include "tests/support/TempFolder.h"

namespace {
// Sets the variables for one test and puts back what was there.
class Environment {
public:
    void Set(const char* name, const char* value) {
        if (!Saved.count(name)) {
            const char* old = std::getenv(name);
            Saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        for (const auto& [name, value] : Saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> Saved;
};

TEST(LedgerConfig, CommandLineThenEnvironmentThenConfigurationFile) {
    TempFolder folder;
    Environment env;
    env.Set("XDG_CONFIG_HOME", folder.Path.c_str());
    env.Set(LedgerEnvironment, nullptr);
    EXPECT_EQ(LedgerConfigPath(), folder.Path + "/KARDO/Q40Prog.conf");
    EXPECT_EQ(FloorLedgerSetting(std::nullopt).Url, "");  // nothing anywhere: no floor

    std::filesystem::create_directories(folder.Path + "/KARDO");
    std::ofstream(LedgerConfigPath()) << "# the floor\nledger = postgresql://file/db\n";
    FloorSetting s = FloorLedgerSetting(std::nullopt);
    EXPECT_EQ(s.Url, "postgresql://file/db");
    EXPECT_EQ(s.From, LedgerConfigPath());

    env.Set(LedgerEnvironment, "");  // set but empty counts as unset
    EXPECT_EQ(FloorLedgerSetting(std::nullopt).Url, "postgresql://file/db");
    env.Set(LedgerEnvironment, "postgresql://env/db");
    s = FloorLedgerSetting(std::nullopt);
    EXPECT_EQ(s.Url, "postgresql://env/db");
    EXPECT_EQ(s.From, "Q40PROG_LEDGER");

    s = FloorLedgerSetting(std::string("postgresql://option/db"));
    EXPECT_EQ(s.Url, "postgresql://option/db");
    EXPECT_EQ(s.From, "--ledger");
    EXPECT_EQ(FloorLedgerSetting(std::string()).Url, "");  // --ledger= : none for this command

    env.Set("XDG_CONFIG_HOME", "relative/ignored");
    env.Set("HOME", folder.Path.c_str());
    EXPECT_EQ(LedgerConfigPath(), folder.Path + "/.config/KARDO/Q40Prog.conf");
}

TEST(LedgerConfig, ReadsTheLastKeyOutsideCommentsAndQuotes) {
    TempFolder folder;
    const std::string path = folder.File("Q40Prog.conf");
    std::ofstream(path) << "[General]\r\n"
                           "; ledger=postgresql://commented/out\r\n"
                           "# ledger=postgresql://commented/too\r\n"
                           "ledgers=postgresql://other/key\r\n"
                           "ledger=postgresql://first/db\r\n"
                           "  ledger  =  \"postgresql://u:p@host/db?sslmode=require\"  \r\n"
                           "port=ttyUSB0\r\n";
    EXPECT_EQ(ReadConfigValue(path, "ledger"), "postgresql://u:p@host/db?sslmode=require");
    EXPECT_EQ(ReadConfigValue(path, "port"), "ttyUSB0");
    EXPECT_FALSE(ReadConfigValue(path, "missing"));
    EXPECT_FALSE(ReadConfigValue(folder.File("no-such.conf"), "ledger"));
}

TEST(LedgerConfig, MessagesNeverShowThePassword) {
    const struct {
        const char* Url;
        const char* Shown;
    } cases[] = {
        {"postgresql://q40:secret@floor:5432/ledger", "postgresql://q40@floor:5432/ledger"},
        {"postgresql://q40@floor/ledger", "postgresql://q40@floor/ledger"},
        {"postgres://floor/ledger", "postgres://floor/ledger"},
        {"postgresql://q40:p%40ss@floor/ledger?sslmode=require&password=x",
         "postgresql://q40@floor/ledger?sslmode=require"},
        {"postgresql://floor/ledger?password=x", "postgresql://floor/ledger"},
        {"host=floor dbname=ledger password=secret user=q40", "host=floor dbname=ledger user=q40"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownUrl(c.Url), c.Shown) << c.Url;
}

TEST(LedgerConfig, ConnectionsGetTheTimeOutsUnlessTheAddressSetsThem) {
    EXPECT_EQ(FloorConnectionString("postgresql://q40@floor/ledger", 3, 3),
              "postgresql://q40@floor/ledger?connect_timeout=3&options=-c%20statement_timeout%"
              "3D3000%20-c%20lock_timeout%3D3000&tcp_user_timeout=3000&application_name=q40prog");
    EXPECT_EQ(FloorConnectionString(
                  "postgresql://floor/ledger?sslmode=require&connect_timeout=10&application_name=x",
                  3, 5),
              "postgresql://floor/ledger?sslmode=require&connect_timeout=10&application_name=x&"
              "options=-c%20statement_timeout%3D5000%20-c%20lock_timeout%3D5000&tcp_user_"
              "timeout=5000");
    EXPECT_EQ(FloorConnectionString("host=floor dbname=ledger connect_timeout=7", 3, 3),
              "host=floor dbname=ledger connect_timeout=7 options='-c statement_timeout=3000 -c "
              "lock_timeout=3000' tcp_user_timeout='3000' application_name='q40prog'");
    EXPECT_TRUE(IsFloorUrl("postgresql://floor/ledger"));
    EXPECT_TRUE(IsFloorUrl("postgres://floor/ledger"));
    EXPECT_TRUE(IsFloorUrl("host=floor dbname=ledger"));
    EXPECT_FALSE(IsFloorUrl("/home/anna/bench-2/ledger.sqlite"));
}
}  // namespace
