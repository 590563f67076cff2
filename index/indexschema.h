// The server's tables as the deploy/ schema files make them, built into
// rurerorov-index (index/EmbedSchema.cmake), so that it can make them in an
// empty database wherever it is installed.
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

// The schema text for an engine named "sqlite" or "postgresql" (the
// --print-schema argument), or null for any other name.
const char* IndexSchemaText(const std::string& strEngine);

// The statements of a schema text, one per item, without their '--'
// comments and the ';' that ends them (the schema files hold neither inside
// a statement's text).
std::vector<std::string> IndexSchemaStatements(const char* pszSql);

#endif
