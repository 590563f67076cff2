// Runs the real server binary for a test: a fresh temporary working folder
// holding its settings files, the process started there with its standard
// output captured, and stopped again.
//
//   CServerProcess srv;                       // makes the folder
//   srv.WriteSettings("ABC,DEF", db.IniSection(), srv.Dir() + "/data");
//   srv.SetEnvironment(db.Environment());     // ODBCSYSINI, ODBCINI, ...
//   srv.Start();                              // returns once it listens
//   ... connect to 127.0.0.1:srv.Port() ...
//   EXPECT_EQ(srv.Stop(), 0);                 // SIGTERM, then the exit status
//
// Failures of the fixture itself (folder, fork, a server that neither
// listens nor exits in time) throw std::runtime_error. Use one object from
// one thread; distinct objects are independent, so test programs may run
// in parallel.
#ifndef RR_TESTS_SUPPORT_SERVER_SERVERPROCESS_H
#define RR_TESTS_SUPPORT_SERVER_SERVERPROCESS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreePort();

class CServerProcess {
   public:
    // The binary started; the default is the build's own server.
    explicit CServerProcess(const std::string& sBinary = DefaultBinary());
    // Kills a server still running (SIGKILL) and removes the folder.
    ~CServerProcess();
    CServerProcess(CServerProcess const&) = delete;
    CServerProcess& operator=(CServerProcess const&) = delete;

    static std::string DefaultBinary();

    // The working folder (absolute path), and where the log files go.
    const std::string& Dir() const { return sDir; }
    std::string LogDir() const { return sDir + "/log"; }
    int Port() const { return nPort; }

    // Writes sText to the file sRelPath below Dir(), making parent folders.
    void WriteFile(const std::string& sRelPath, const std::string& sText) const;
    // Writes ./rurerorov.ini (section RUREROROV with LOG=<Dir>/log, STATIONS,
    // PORT=Port(), ACCEPTWAIT=nAcceptWaitMs, then sExtra, e.g. a [DB] section)
    // and kvx.ini (section DATA with DIR=sDataDir).
    void WriteSettings(const std::string& sStations, const std::string& sExtra, const std::string& sDataDir,
                       int nAcceptWaitMs = 10) const;
    // Variables added to the server's environment (on top of this process's).
    void SetEnvironment(const std::vector<std::pair<std::string, std::string>>& arVars);
    // Command-line arguments after the program name (none by default).
    void SetArguments(const std::vector<std::string>& arArguments);

    // Starts the server and waits until it listens on Port() or exits.
    // Returns true when it listens, false when it has exited (see ExitStatus()).
    bool Start(int nTimeoutMs = 20000);
    // Starts the server without waiting (for start-up failures).
    void Launch();
    // Waits for the process to end; returns its exit status (0..255), or
    // 128 + the signal when a signal ended it. Throws on time-out.
    int WaitExit(int nTimeoutMs = 20000);
    // Sends nSignal (SIGTERM by default) and returns WaitExit(nTimeoutMs).
    int Stop(int nSignal = 15, int nTimeoutMs = 20000);
    // True until the process is seen to have ended (then it is reaped).
    bool Running() { return !Reap(false); }
    int ExitStatus() const { return nExitStatus; }
    pid_t Pid() const { return pid; }

    // What the server has written to standard output (and error) so far.
    std::string Stdout() const;
    std::string Stderr() const;
    // Concatenated contents of every log file in LogDir(), in name order.
    std::string LogText() const;
    // Waits until sNeedle occurs at least nTimes in Stdout(); false on time-out.
    bool WaitForStdout(const std::string& sNeedle, int nTimes = 1, int nTimeoutMs = 20000) const;

   private:
    bool Listening() const;
    bool Reap(bool bBlock);

    std::string sBinary;
    std::string sDir;
    int nPort;
    std::vector<std::pair<std::string, std::string>> arEnv;
    std::vector<std::string> arArgs;
    pid_t pid;
    int nExitStatus;  // -1 until the process has ended
};

// Occurrences of sNeedle in sText.
int CountOf(const std::string& sText, const std::string& sNeedle);

#endif
