// Running the project's command-line tools from a test, and reading what
// they leave behind.
#ifndef RR_TESTS_SUPPORT_TOOLRUN_H
#define RR_TESTS_SUPPORT_TOOLRUN_H

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ByteOrder.h"

struct ToolRun {
    int nExit;  // the exit status; -1 when the command did not exit normally
    std::string strOut, strErr;
};

// The whole file, or an empty text when it cannot be read.
inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The names in a folder, sorted, without the dot entries.
inline std::vector<std::string> ListDir(const std::string& strDir)
{
    std::vector<std::string> ar;
    if (DIR* pDir = opendir(strDir.c_str())) {
        while (dirent* p = readdir(pDir))
            if (p->d_name[0] != '.') ar.push_back(p->d_name);
        closedir(pDir);
    }
    std::sort(ar.begin(), ar.end());
    return ar;
}

// Samples as the int32 little-endian files the tools write.
inline std::string Int32LE(const std::vector<int32_t>& ar)
{
    std::string str(ar.size() * 4, '\0');
    for (std::size_t k = 0; k < ar.size(); ++k)
        PutLE(reinterpret_cast<unsigned char*>(&str[4 * k]), static_cast<uint32_t>(ar[k]), 4);
    return str;
}

// Runs a shell command; its exit status, or -1.
inline int Shell(const std::string& strCmd)
{
    int n = std::system(strCmd.c_str());
    return WIFEXITED(n) ? WEXITSTATUS(n) : -1;
}

// Runs strCommand with no input, its output kept in strDir/tool.out and
// strDir/tool.err, and returns the status and both texts.
inline ToolRun RunTool(const std::string& strDir, const std::string& strCommand)
{
    int nExit = Shell(strCommand + " >" + strDir + "/tool.out 2>" + strDir + "/tool.err </dev/null");
    return ToolRun{nExit, ReadFile(strDir + "/tool.out"), ReadFile(strDir + "/tool.err")};
}

#endif
