#include "index/indexschema.h"

#include <sstream>

const char* IndexSchemaText(const std::string& strEngine)
{
    if (strEngine == "sqlite") return kIndexSchemaSqlite;
    if (strEngine == "postgresql") return kIndexSchemaPostgresql;
    return nullptr;
}

std::vector<std::string> IndexSchemaStatements(const char* pszSql)
{
    std::string strClean;
    std::istringstream in(pszSql);
    for (std::string strLine; std::getline(in, strLine);)
        strClean += strLine.substr(0, strLine.find("--")) + "\n";
    std::vector<std::string> ar;
    std::istringstream parts(strClean);
    for (std::string str; std::getline(parts, str, ';');)
        if (str.find_first_not_of(" \t\r\n") != std::string::npos) ar.push_back(str);
    return ar;
}
