# Writes OUT: a C++ file holding the two schema files (SQLITE, POSTGRESQL) as
# strings, so that rurerorov-index makes the tables without the source tree.
# Run at build time (cmake -P), again whenever a schema file changes.
set(kDelimiter "rrsql")
file(READ "${SQLITE}" strSqlite)
file(READ "${POSTGRESQL}" strPostgresql)
foreach(strFile IN ITEMS "${SQLITE}" "${POSTGRESQL}")
  file(READ "${strFile}" strText)
  string(FIND "${strText}" ")${kDelimiter}\"" nAt)
  if(NOT nAt EQUAL -1)
    message(FATAL_ERROR "${strFile} holds the raw-string end )${kDelimiter}\"")
  endif()
endforeach()
file(WRITE "${OUT}.tmp"
  "// Made by index/EmbedSchema.cmake from deploy/schema-*.sql at build time.\n"
  "#include \"index/indexschema.h\"\n\n"
  "const char kIndexSchemaSqlite[] = R\"${kDelimiter}(${strSqlite})${kDelimiter}\";\n"
  "const char kIndexSchemaPostgresql[] = R\"${kDelimiter}(${strPostgresql})${kDelimiter}\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
