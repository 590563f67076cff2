// rurerorov-mkdemo: writes a demo runtime's waveform files and the SQL that
// indexes them, so that a server can be tried without real recordings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/Number.h"
#include "mkdemo/demolayout.h"

namespace {

const double kDefaultStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kDefaultHours = 6.0;
const double kManySeconds = 600.0;  // data per channel in the many-station layout
// 31 days, which is the 744 hours named in the --hours error message.
const double kMaxHours = 24.0 * 31;

const char* const kUsage =
    "usage: rurerorov-mkdemo [--hours H] [--start EPOCH] [--many N] DIR\n"
    "\n"
    "Writes synthetic waveform files under DIR/data, the SQL rows for tables\n"
    "site, sitechan and filelist in DIR/demo.sql, and the station list for the\n"
    "STATIONS setting in DIR/stations.txt.\n"
    "\n"
    "  --hours H      hours of data per channel (default 6)\n"
    "  --start EPOCH  epoch seconds UTC of the first sample (default 1704067200,\n"
    "                 2024-01-01T00:00:00Z)\n"
    "  --many N       in place of the four demo stations, N stations (1..64) of\n"
    "                 three 20-sps channels with ten minutes of data each\n";

struct Options {
    double dHours = kDefaultHours;
    double dStart = kDefaultStart;
    int nMany = 0;
    std::string strDir;
};

double Number(const char* psz, const char* pszOpt)
{
    double d = 0.0;
    // A value util_ReadDecimal refuses becomes an error that names the option it was given to.
    if (!util_ReadDecimal(psz, &d)) throw std::runtime_error(std::string("bad value for ") + pszOpt);
    return d;
}

Options Parse(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string str = argv[i];
        // pszNext is nullptr when the option is the last argument; it is handed to Number in that
        // case as well.
        const char* pszNext = i + 1 < argc ? argv[i + 1] : nullptr;
        if (str == "--hours")
            opt.dHours = Number(pszNext, "--hours"), ++i;
        else if (str == "--start")
            opt.dStart = Number(pszNext, "--start"), ++i;
        else if (str == "--many")
            opt.nMany = static_cast<int>(Number(pszNext, "--many")), ++i;
        else if (str == "--help" || str == "-h")
            throw std::invalid_argument("");
        else if (str[0] == '-' || !opt.strDir.empty())
            throw std::runtime_error("unexpected argument " + str);
        else
            opt.strDir = str;
    }
    if (opt.strDir.empty()) throw std::runtime_error("no output folder given");
    // The negated test also refuses NaN, because every comparison with NaN is false.
    if (!(opt.dHours > 0 && opt.dHours <= kMaxHours)) throw std::runtime_error("--hours must lie in 0..744");
    // 0, the default, keeps the four demo stations.
    if (opt.nMany < 0 || opt.nMany > 64) throw std::runtime_error("--many must lie in 1..64");
    return opt;
}

void WriteText(const std::string& strPath, const std::string& strText)
{
    std::FILE* f = std::fopen(strPath.c_str(), "w");
    bool bOk = f != nullptr && std::fputs(strText.c_str(), f) >= 0;
    if (f != nullptr && std::fclose(f) != 0) bOk = false;
    if (!bOk) throw std::runtime_error("cannot write " + strPath);
}

std::string StationList(const std::vector<DemoStation>& arStas)
{
    std::string str;
    // Comma-separated names with no spaces, on one line ending in a newline.
    for (const DemoStation& sta : arStas) str += (str.empty() ? "" : ",") + sta.strSta;
    return str + "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Options opt = Parse(argc, argv);
        // With --many, both the layout and the length of data change, and --hours has no effect.
        std::vector<DemoStation> arStas = opt.nMany > 0 ? ManyStations(opt.nMany) : DemoStations();
        double dSeconds = opt.nMany > 0 ? kManySeconds : opt.dHours * 3600.0;
        std::vector<DemoRun> arRuns = WriteDemoData(opt.strDir + "/data", arStas, opt.dStart, dSeconds);
        WriteText(opt.strDir + "/demo.sql", DemoSql(arStas, arRuns));
        WriteText(opt.strDir + "/stations.txt", StationList(arStas));
        std::printf("%zu stations, %zu runs written to %s\n", arStas.size(), arRuns.size(),
                    opt.strDir.c_str());
        return 0;
    } catch (const std::invalid_argument&) {
        std::fputs(kUsage, stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rurerorov-mkdemo: %s\n%s", e.what(), kUsage);
        // Every other failure, in parsing or in writing, prints the message and the usage to
        // standard error and exits with 2.
        return 2;
    }
}
