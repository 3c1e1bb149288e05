#pragma once
// A private PostgreSQL server for the tests and the benchmark: a cluster of its own in a
// temporary folder, on a free port of 127.0.0.1 and a socket folder of its own, with password
// logins (scram-sha-256) over TCP. Run as root (CI), the server runs as the unprivileged
// `postgres` user (else `nobody`), which owns the folder. A guard process removes the server
// and its folder when this process ends in any way, a crash or SIGKILL included.

#include <string>
#include <vector>

class PostgresCluster {
public:
    static constexpr char User[] = "q40";
    static constexpr char Password[] = "q40-test-secret";

    // Creates and starts the cluster; Problem() says what failed. 'durable' keeps the
    // server's own syncing (the benchmark); tests run without it.
    explicit PostgresCluster(bool durable = false);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool Ok() const { return Problem().empty(); }
    const std::string& Problem() const { return Trouble; }

    bool Start();  // again on the same port
    bool Stop();
    int Port() const { return PortNumber; }

    // postgresql://q40:PASSWORD@127.0.0.1:PORT/DATABASE
    std::string Url(const std::string& database, const std::string& password = Password) const;
    // A new, empty database; its URL.
    std::string NewDatabase();
    // Runs SQL through psql over the socket as the cluster's superuser; its output (unaligned,
    // tuples only), or nothing with Problem() set.
    std::string Sql(const std::string& database, const std::string& sql);

private:
    bool Run(const std::vector<std::string>& argv, std::string* output = nullptr,
             bool asServerUser = true);
    void StartGuard();

    std::string Trouble;
    std::string BinDir, Base, Data, Socket;
    std::string ServerUser;  // empty: this process's own
    int PortNumber = 0;
    int GuardPipe = -1;
    int GuardPid = -1;
    int Databases = 0;
    bool Durable = false;
    bool Running = false;
};

// The one cluster of this test program, started on first use.
PostgresCluster& SharedCluster();
