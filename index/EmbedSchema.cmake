# Writes OUT: a C++ file holding the two schema files (SQLITE, POSTGRESQL)
# and the two upgrade files (UPGRADE_SQLITE, UPGRADE_POSTGRESQL) as strings,
# so that rurerorov-index makes and upgrades the tables without the source
# tree. Run at build time (cmake -P), again whenever one of them changes.
set(kDelimiter "rrsql")
set(strOut "// Made by index/EmbedSchema.cmake from deploy/schema-*.sql and deploy/upgrade-*.sql at build time.\n")
string(APPEND strOut "#include \"index/indexschema.h\"\n\n")
foreach(strPair IN ITEMS "kIndexSchemaSqlite=${SQLITE}" "kIndexSchemaPostgresql=${POSTGRESQL}"
                         "kIndexUpgradeSqlite=${UPGRADE_SQLITE}" "kIndexUpgradePostgresql=${UPGRADE_POSTGRESQL}")
  string(FIND "${strPair}" "=" nEq)
  string(SUBSTRING "${strPair}" 0 ${nEq} strName)
  math(EXPR nFrom "${nEq} + 1")
  string(SUBSTRING "${strPair}" ${nFrom} -1 strFile)
  file(READ "${strFile}" strText)
  string(FIND "${strText}" ")${kDelimiter}\"" nAt)
  if(NOT nAt EQUAL -1)
    message(FATAL_ERROR "${strFile} holds the raw-string end )${kDelimiter}\"")
  endif()
  string(APPEND strOut "const char ${strName}[] = R\"${kDelimiter}(${strText})${kDelimiter}\";\n")
endforeach()
file(WRITE "${OUT}.tmp" "${strOut}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
