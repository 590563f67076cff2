// The server's tables as the deploy/ schema files make them, and the
// columns the deploy/ upgrade files add to a database made before them,
// built into rurerorov-index (index/EmbedSchema.cmake), so that it can make
// or upgrade the tables wherever it is installed.
//
// Thread-safety: constant text and a pure function; any thread.
#ifndef RR_INDEX_INDEXSCHEMA_H
#define RR_INDEX_INDEXSCHEMA_H

#include <string>
#include <vector>

// deploy/schema-sqlite.sql and deploy/schema-postgresql.sql, as they were at
// build time.
extern const char kIndexSchemaSqlite[];
extern const char kIndexSchemaPostgresql[];
// deploy/upgrade-sqlite.sql and deploy/upgrade-postgresql.sql: one
// ALTER TABLE ... ADD COLUMN per column the schema has gained.
extern const char kIndexUpgradeSqlite[];
extern const char kIndexUpgradePostgresql[];

// The schema text for an engine named "sqlite" or "postgresql" (the
// --print-schema argument), or null for any other name.
const char* IndexSchemaText(const std::string& strEngine);

// The upgrade text for an engine named as IndexSchemaText takes it, or null.
const char* IndexUpgradeText(const std::string& strEngine);

// One column an upgrade text adds: its table, its name and the statement
// that adds it.
struct IndexAddedColumn {
    std::string strTable, strColumn, strSql;
};

// The columns of an upgrade text, in its order: every statement of the form
// "ALTER TABLE t ADD COLUMN [IF NOT EXISTS] c ..." (words in any letter
// case). False with the statement in *pstrWhy when one has another form.
bool IndexUpgradeColumns(const char* pszSql, std::vector<IndexAddedColumn>* pColumns, std::string* pstrWhy);

// The tables a schema text makes ("CREATE TABLE IF NOT EXISTS t"), in its
// order.
std::vector<std::string> IndexSchemaTables(const char* pszSql);

// The statements of a schema text, one per item, without their '--'
// comments and the ';' that ends them (the schema files hold neither inside
// a statement's text).
std::vector<std::string> IndexSchemaStatements(const char* pszSql);

#endif
