/*
 * Looks up the built-in schema and upgrade texts by engine name, and reads them statement by
 * statement. IndexSchemaStatements strips the '--' comments and cuts the text at each ';'.
 * IndexUpgradeColumns and IndexSchemaTables then split each statement on whitespace and match its
 * leading words against fixed word lists, without regard to letter case.
 */
#include "index/indexschema.h"

#include <algorithm>
#include <cctype>
#include <sstream>

const char* IndexSchemaText(const std::string& strEngine)
{
    if (strEngine == "sqlite") return kIndexSchemaSqlite;
    if (strEngine == "postgresql") return kIndexSchemaPostgresql;
    return nullptr;
}

const char* IndexUpgradeText(const std::string& strEngine)
{
    if (strEngine == "sqlite") return kIndexUpgradeSqlite;
    if (strEngine == "postgresql") return kIndexUpgradePostgresql;
    return nullptr;
}

namespace {

// Takes its argument by value, so the caller's string is left unchanged; the cast through unsigned
// char keeps toupper defined for bytes above 127.
std::string Upper(std::string str)
{
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::toupper(c); });
    return str;
}

// The words of arWords, in upper case, begin ar from nAt on.
bool WordsAt(const std::vector<std::string>& ar, std::size_t nAt, const std::vector<const char*>& arWords)
{
    // The length is checked first, so a short statement such as "ALTER TABLE" alone fails here
    // instead of reading past the end of ar.
    if (ar.size() < nAt + arWords.size()) return false;
    for (std::size_t i = 0; i < arWords.size(); ++i)
        if (Upper(ar[nAt + i]) != arWords[i]) return false;
    return true;
}

}  // namespace

bool IndexUpgradeColumns(const char* pszSql, std::vector<IndexAddedColumn>* pColumns, std::string* pstrWhy)
{
    for (const std::string& strSql : IndexSchemaStatements(pszSql)) {
        std::istringstream in(strSql);
        std::vector<std::string> ar;
        for (std::string str; in >> str;) ar.push_back(str);
        // With the optional IF NOT EXISTS the column name is word 8, otherwise word 5 (counting
        // from 0): in "ALTER TABLE t ADD COLUMN c INT", ar[5] is c.
        std::size_t nName = WordsAt(ar, 3, {"ADD", "COLUMN", "IF", "NOT", "EXISTS"}) ? 8 : 5;
        if (!WordsAt(ar, 0, {"ALTER", "TABLE"}) || !WordsAt(ar, 3, {"ADD", "COLUMN"}) || ar.size() <= nName) {
            *pstrWhy = "not an ALTER TABLE ... ADD COLUMN statement: " + strSql;
            return false;
        }
        pColumns->push_back(IndexAddedColumn{ar[2], ar[nName], strSql});
    }
    return true;
}

std::vector<std::string> IndexSchemaTables(const char* pszSql)
{
    std::vector<std::string> arTables;
    for (const std::string& strSql : IndexSchemaStatements(pszSql)) {
        std::istringstream in(strSql);
        std::vector<std::string> ar;
        for (std::string str; in >> str;) ar.push_back(str);
        // The table name may run straight into its column list, as in "t(id", so it is cut at the
        // first '('; a name followed by a space has no '(' and is kept whole.
        if (WordsAt(ar, 0, {"CREATE", "TABLE", "IF", "NOT", "EXISTS"}) && ar.size() > 5)
            arTables.push_back(ar[5].substr(0, ar[5].find('(')));
    }
    return arTables;
}

std::vector<std::string> IndexSchemaStatements(const char* pszSql)
{
    std::string strClean;
    // Comments are cut off each line before the text is split on ';', so a ';' inside a comment
    // cannot end a statement early.
    std::istringstream in(pszSql);
    for (std::string strLine; std::getline(in, strLine);)
        strClean += strLine.substr(0, strLine.find("--")) + "\n";
    std::vector<std::string> ar;
    std::istringstream parts(strClean);
    // Pieces holding only whitespace, such as the one after the final ';', are dropped.
    for (std::string str; std::getline(parts, str, ';');)
        if (str.find_first_not_of(" \t\r\n") != std::string::npos) ar.push_back(str);
    return ar;
}
